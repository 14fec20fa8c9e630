// The recorder's control loop: accepts the connections of KVAPI.dll on the control socket
// (peers of another user are turned away), answers each request (protocol.h), and runs the
// slow work -- a recording, a repair of a movie left by a killed recorder -- on threads of its
// own. While a movie is being finished or repaired every request is answered "busy" (4), except
// a stop, whose answer waits until the movie is complete. A recording that ends by itself (or a
// repair nobody waited for) leaves its movie for the next stop, which answers 0 for it. The loop
// ends after `idle_seconds` without a recording, without work and without connections, counted
// from the last request or the end of the last recording or repair; or when asked to exit.
#pragma once

#include <string>

#include "recorder/runtime_folder.h"

namespace kvrec {

struct ServerOptions {
  RuntimePaths paths;
  int idle_seconds = 60;
  bool use_shm = true;
};

// Runs until the recorder should end; the exit status of the program.
int RunControlServer(const ServerOptions& options);

}  // namespace kvrec
