// The xmlsettings command line, parsed into what to do; nothing here touches a file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace xmlsettings_tool {

enum class Action { kHelp, kVersion, kGet, kSet, kDelete, kList, kDump, kCheck, kWatch };

struct CommandLine {
  Action action = Action::kHelp;
  bool all_users = false;  // --all-users: the all-users file instead of the per-user one
  bool json = false;       // --json
  bool recursive = false;  // --recursive (list)
  std::optional<std::string> type;  // --type TYPE (set)
  std::string application;          // APP (every action but check and help)
  std::string path;                 // PATH of get, set, delete, watch; KEY of list
  std::string value;                // VALUE of set
  bool value_from_stdin = false;    // set --stdin, or "-" as VALUE: the value is standard input
  std::string file;                 // FILE of check
};

// The parsed command line, or the text of what is wrong with it (one line, no prefix).
struct ParsedCommandLine {
  std::optional<CommandLine> command;
  std::string error;
};

// Arguments without the program name. Options start with "--" and may stand anywhere; "--"
// alone ends them, so a VALUE may start with "--". "-h" is --help; anything else starting
// with "-" ("-5") is an ordinary argument, and a VALUE of "-" alone means --stdin. APP must be
// a plain file name: no "/", "" or ":", and not "." or "..".
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The --help text.
extern const char kUsageText[];
// The --version line, without its line end.
extern const char kVersionText[];

}  // namespace xmlsettings_tool
