// Runs a program as a separate process, the way a script would, and captures its output.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  int exit_code = -1;  // the exit status, or 128 + signal number when it was killed
  std::string out;     // everything written to standard output
  std::string err;     // everything written to standard error
};

struct RunOptions {
  std::string cwd;                                            // empty: the test's own
  std::map<std::string, std::optional<std::string>> env;      // set (value) or unset (nullopt)
  std::string input;                                          // fed to standard input
};

// Starts `program` with `args` (argv[0] is the program path), waits for it and returns
// what it printed. The environment is the test's own, changed by options.env. On Windows the
// CR of each CR LF line end is dropped from what it printed.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options = {});

}  // namespace testsupport
