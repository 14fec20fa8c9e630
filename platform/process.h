// Processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

uint32_t CurrentProcessId();

// Starts `program` with the argument vector `args` (args[0] is what the program sees as its
// name; no shell is involved), with this process's environment and current folder, and waits
// for it. The result is its exit code (128 + the signal number when a signal ended it), or an
// error when it could not be started.
Result<int> RunAndWait(const std::string& program, const std::vector<std::string>& args);

// The first executable file named `name` in the folders of $PATH; empty when there is none.
std::string FindOnPath(const std::string& name);

}  // namespace platform
