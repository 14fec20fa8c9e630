#include "tools/xmlsettings/command_line.h"

#include <cstddef>

namespace xmlsettings_tool {

const char kUsageText[] =
    "Usage: xmlsettings [--all-users] [--json] APP COMMAND [ARGUMENTS]\n"
    "       xmlsettings [--json] check FILE\n"
    "\n"
    "Reads and changes the settings file of application APP: the per-user file\n"
    "$XDG_CONFIG_HOME/Nortwick/APP.xml, or with --all-users the all-users file\n"
    "<first entry of $XDG_CONFIG_DIRS>/Nortwick/APP.xml.\n"
    "\n"
    "Commands:\n"
    "  get PATH                     print the value at PATH as text\n"
    "  set PATH VALUE [--type TYPE] set the value (its type stays, String for a new value)\n"
    "  delete PATH                  delete the value, or the key, at PATH\n"
    "  list [KEY] [--recursive]     list the keys and values of KEY (default: the root)\n"
    "  dump                         list the whole tree\n"
    "  watch [PATH]                 print each change other programs make, until interrupted\n"
    "  check FILE                   tell whether FILE is a well-formed settings file\n"
    "\n"
    "A PATH is key names and a value name joined by \"\\\" (\"Paths\\Movie\"); no name may be\n"
    "empty. TYPE is one of None, Boolean, Integer, Int64, Float, DateTime, String,\n"
    "MultiString, Binary (any letter case).\n"
    "\n"
    "Options:\n"
    "  --all-users   use the all-users file\n"
    "  --json        print JSON, one document per line\n"
    "  --help        print this text\n"
    "\n"
    "Exit codes: 0 done; 1 no such value or key, or check found the file bad; 2 bad command\n"
    "line or value; 3 the settings file cannot be read or saved.\n";

namespace {

struct ActionShape {
  const char* name;
  Action action;
  std::size_t min_args;
  std::size_t max_args;
};

constexpr ActionShape kActions[] = {
    {"get", Action::kGet, 1, 1},        {"set", Action::kSet, 2, 2},
    {"delete", Action::kDelete, 1, 1},  {"list", Action::kList, 0, 1},
    {"dump", Action::kDump, 0, 0},      {"watch", Action::kWatch, 0, 1},
};

ParsedCommandLine Error(std::string text) { return {std::nullopt, std::move(text)}; }

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine command;
  std::vector<std::string> words;
  bool help = false;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      words.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "--help") {
      help = true;
    } else if (arg == "--all-users") {
      command.all_users = true;
    } else if (arg == "--json") {
      command.json = true;
    } else if (arg == "--recursive") {
      command.recursive = true;
    } else if (arg == "--type") {
      if (i + 1 == args.size()) return Error("--type needs a type name");
      command.type = args[++i];
    } else {
      return Error("unknown option " + arg);
    }
  }
  if (help) return {command, ""};

  if (words.empty()) return Error("no application given (see --help)");
  if (words[0] == "check") {
    if (words.size() != 2) return Error("check takes one FILE");
    command.action = Action::kCheck;
    command.file = words[1];
  } else {
    if (words.size() < 2) return Error("no command given after the application (see --help)");
    command.application = words[0];
    if (command.application.empty()) return Error("the application name is empty");
    const ActionShape* shape = nullptr;
    for (const ActionShape& candidate : kActions) {
      if (words[1] == candidate.name) shape = &candidate;
    }
    if (shape == nullptr) return Error("unknown command " + words[1]);
    const std::size_t count = words.size() - 2;
    if (count < shape->min_args || count > shape->max_args) {
      return Error(std::string("wrong number of arguments for ") + shape->name);
    }
    command.action = shape->action;
    if (count >= 1) command.path = words[2];
    if (count >= 2) command.value = words[3];
  }
  if (command.type && command.action != Action::kSet) return Error("--type belongs to set");
  if (command.recursive && command.action != Action::kList) {
    return Error("--recursive belongs to list");
  }
  if (command.all_users && command.action == Action::kCheck) {
    return Error("--all-users does not go with check");
  }
  return {command, ""};
}

}  // namespace xmlsettings_tool
