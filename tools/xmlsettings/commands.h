// The xmlsettings command's work, on the settings store's public interface. Each function takes
// its inputs and the streams to print to, so tests run it without starting a process; main only
// hands over the arguments and the standard streams.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/xmlsettings/command_line.h"

namespace xmlsettings_tool {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNotFound = 1;   // no such value or key; check: the file is bad
inline constexpr int kExitUsage = 2;      // bad command line, type, path or value
inline constexpr int kExitFileError = 3;  // the settings file cannot be read or saved

// Called by watch between its looks at the tree (about ten times a second); watch ends and
// returns kExitOk as soon as it gives false.
using KeepWatching = std::function<bool()>;

// Parses `args` (without the program name) and runs the command. Results go to `out`; errors
// are one line "xmlsettings: ..." on `err` (the store's own reports, for a malformed file say,
// go to standard error as the store writes them).
int RunXmlSettings(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const KeepWatching& keep_watching);

// The command of a parsed command line.
int RunCommand(const CommandLine& command, std::ostream& out, std::ostream& err,
               const KeepWatching& keep_watching);

}  // namespace xmlsettings_tool
