// One run of KVCmd from its argument vector to its exit code.
#pragma once

#include <string>
#include <vector>

namespace kvcmd {

// Performs the one action the arguments ask for (args[0] is the program's name) and returns the
// exit code: 1 only when asked whether the recorder is recording and it is, else 0. Failures
// are printed as Error lines on standard output and never change the exit code.
int RunKVCmd(const std::vector<std::string>& args);

}  // namespace kvcmd
