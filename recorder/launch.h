// Starting kvrecorder detached from the caller: a new session and a double fork, so that it is
// no child of the caller and outlives it; standard streams on /dev/null.
#pragma once

#include <string>

namespace kvrec {

// Starts `program` with no arguments when it passes the trust rule of platform/trusted_file.h
// (the file run is the file checked); empty on success, else why it was not started.
// Success means only that it was started: the caller waits for its socket.
std::string LaunchDetached(const std::string& program);

}  // namespace kvrec
