// The xmlsettings command line, parsed into what to do; nothing here touches a file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace xmlsettings_tool {

enum class Action { kHelp, kGet, kSet, kDelete, kList, kDump, kCheck, kWatch };

struct CommandLine {
  Action action = Action::kHelp;
  bool all_users = false;  // --all-users: the all-users file instead of the per-user one
  bool json = false;       // --json
  bool recursive = false;  // --recursive (list)
  std::optional<std::string> type;  // --type TYPE (set)
  std::string application;          // APP (every action but check and help)
  std::string path;                 // PATH of get, set, delete, watch; KEY of list
  std::string value;                // VALUE of set
  std::string file;                 // FILE of check
};

// The parsed command line, or the text of what is wrong with it (one line, no prefix).
struct ParsedCommandLine {
  std::optional<CommandLine> command;
  std::string error;
};

// Arguments without the program name. Options start with "--" and may stand anywhere; "--"
// alone ends them, so a VALUE may start with "--". Anything else starting with "-" ("-5") is
// an ordinary argument.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The --help text.
extern const char kUsageText[];

}  // namespace xmlsettings_tool
