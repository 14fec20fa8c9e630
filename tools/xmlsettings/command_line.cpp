/*
 * Turns the argument list into one checked command, or into a one-line error, without touching any
 * file. A first pass over the arguments sets option flags and collects the remaining words in
 * order. The words are then read by position, as APP, command and arguments, and their count is
 * checked against a table of commands. Options may stand anywhere, so whether one fits the command
 * is decided only at the end, once the action is known.
 */
#include "tools/xmlsettings/command_line.h"

#include <cstddef>

namespace xmlsettings_tool {

// Written by hand: a command added to kActions or an option added to ParseCommandLine has to be
// added here as well.
const char kUsageText[] =
    "Usage: xmlsettings [--all-users] [--json] APP COMMAND [ARGUMENTS]\n"
    "       xmlsettings [--json] check FILE\n"
    "       xmlsettings --help | --version\n"
    "\n"
    "Reads and changes the settings file of application APP: the per-user file\n"
    "$XDG_CONFIG_HOME/Nortwick/APP.xml, or with --all-users the all-users file\n"
    "<first entry of $XDG_CONFIG_DIRS>/Nortwick/APP.xml. APP is a plain name: no \"/\",\n"
    "\"\\\" or \":\", and not \".\" or \"..\".\n"
    "\n"
    "Commands:\n"
    "  get PATH                     print the value at PATH as text\n"
    "  set PATH VALUE [--type TYPE] set the value (its type stays, String for a new value)\n"
    "  set PATH --stdin [--type TYPE]  the same with the value read from standard input\n"
    "                               (also with \"-\" as VALUE); one final line end is dropped\n"
    "  delete PATH                  delete the value, or the key, at PATH\n"
    "  list [KEY] [--recursive]     list the keys and values of KEY (default: the root)\n"
    "  dump                         list the whole tree\n"
    "  watch [PATH]                 print each change other programs make, until interrupted\n"
    "  check FILE                   tell whether FILE is a well-formed settings file\n"
    "\n"
    "A PATH is key names and a value name joined by \"\\\" (\"Paths\\Movie\"); no name may be\n"
    "empty. TYPE is one of None, Boolean, Integer, Int64, Float, DateTime, String,\n"
    "MultiString, Binary (any letter case). VALUE must be UTF-8. A value or name that the\n"
    "file would not give back as given is refused: settings files store each run of spaces,\n"
    "tabs and line breaks as one space, drop spaces at both ends, and hold no control\n"
    "characters.\n"
    "\n"
    "Options:\n"
    "  --all-users   use the all-users file\n"
    "  --json        print JSON, one document per line\n"
    "  --type TYPE   the type for set\n"
    "  --recursive   list the content of sub-keys too\n"
    "  --stdin       set reads the value from standard input\n"
    "  -h, --help    print this text\n"
    "  --version     print the version\n"
    "  --            end of options: a VALUE may start with \"--\"\n"
    "\n"
    "Exit codes: 0 done; 1 no such value or key, or check found the file bad; 2 bad command\n"
    "line or value; 3 the settings file cannot be read or saved.\n";

// KV_SUITE_VERSION must expand to a string literal, because the compiler joins it to the text
// before it.
const char kVersionText[] = "xmlsettings (kvcmd-suite) " KV_SUITE_VERSION;

namespace {

// The argument limits count only the words after APP and the command name.
struct ActionShape {
  const char* name;
  Action action;
  std::size_t min_args;
  std::size_t max_args;
};

// "check" is absent because it takes no APP and is handled before the lookup. "set" allows one
// argument for the case where --stdin supplies the value.
constexpr ActionShape kActions[] = {
    {"get", Action::kGet, 1, 1},        {"set", Action::kSet, 1, 2},
    {"delete", Action::kDelete, 1, 1},  {"list", Action::kList, 0, 1},
    {"dump", Action::kDump, 0, 0},      {"watch", Action::kWatch, 0, 1},
};

// An empty command marks the failure; successful returns carry a command and an empty error text.
ParsedCommandLine Error(std::string text) { return {std::nullopt, std::move(text)}; }

// A file name of its own: the store would otherwise take only the part after the last
// separator, and the command would change a file other than the one named.
bool IsPlainName(const std::string& name) {
  // An empty name passes this test, so the caller rejects it first.
  return name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine command;
  std::vector<std::string> words;
  bool help = false;
  bool version = false;
  bool options_ended = false;
  // Starts at a value no word index can reach, so without "--" no word counts as literal.
  std::size_t literal_from = args.size();  // words from here on came after "--"
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options_ended && arg == "-h") {
      help = true;
    } else if (options_ended || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      // Short arguments such as "-" and the empty string land here, as do "-5" and everything
      // after "--".
      words.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
      // The index the next word will get, not the position of "--" among the arguments.
      literal_from = words.size();
    } else if (arg == "--help") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg == "--stdin") {
      command.value_from_stdin = true;
    } else if (arg == "--all-users") {
      command.all_users = true;
    } else if (arg == "--json") {
      command.json = true;
    } else if (arg == "--recursive") {
      command.recursive = true;
    } else if (arg == "--type") {
      if (i + 1 == args.size()) return Error("--type needs a type name");
      // Takes the next argument whatever it looks like, so "--type --json" makes "--json" the type
      // name and leaves JSON output off.
      command.type = args[++i];
    } else {
      return Error("unknown option " + arg);
    }
  }
  // Help wins over --version and over wrong or missing words, but an unknown option has already
  // returned an error above. The action is still its default, kHelp.
  if (help) return {command, ""};
  if (version) {
    command.action = Action::kVersion;
    return {command, ""};
  }

  if (words.empty()) return Error("no application given (see --help)");
  // As the first word, "check" is always the command, never an application name.
  if (words[0] == "check") {
    if (words.size() != 2) return Error("check takes one FILE");
    command.action = Action::kCheck;
    command.file = words[1];
  } else {
    if (words.size() < 2) return Error("no command given after the application (see --help)");
    command.application = words[0];
    if (command.application.empty()) return Error("the application name is empty");
    if (!IsPlainName(command.application)) {
      return Error("the application name \"" + command.application +
                   "\" is not a plain name (no \"/\", \"\\\" or \":\", not \".\" or \"..\")");
    }
    const ActionShape* shape = nullptr;
    for (const ActionShape& candidate : kActions) {
      if (words[1] == candidate.name) shape = &candidate;
    }
    if (shape == nullptr) return Error("unknown command " + words[1]);
    // Cannot wrap around: at least two words are present at this point.
    const std::size_t count = words.size() - 2;
    if (count < shape->min_args || count > shape->max_args) {
      return Error(std::string("wrong number of arguments for ") + shape->name);
    }
    command.action = shape->action;
    // Without an argument the path stays empty, which list and watch take as the root.
    if (count >= 1) command.path = words[2];
    if (count >= 2) command.value = words[3];
    if (command.action == Action::kSet) {
      // A "-" means standard input only if it came before any "--". In "App set P -" literal_from
      // is 4, so it does; in "App set P -- -" it is 3, so the value is the dash itself.
      const bool dash = count == 2 && command.value == "-" && literal_from > 3;
      if (dash) command.value_from_stdin = true;
      // "set P V --stdin" is refused because it names two sources, while "set P - --stdin" names
      // the same one twice and passes.
      if (command.value_from_stdin && count == 2 && !dash) {
        return Error("set takes a VALUE or --stdin, not both");
      }
      // The table lets "set P" through with one argument, so a missing value is caught here.
      if (!command.value_from_stdin && count == 1) return Error("wrong number of arguments for set");
    }
  }
  // An option given to the wrong command is an error instead of being ignored. --json has no such
  // check and is accepted with every command.
  if (command.type && command.action != Action::kSet) return Error("--type belongs to set");
  if (command.value_from_stdin && command.action != Action::kSet) return Error("--stdin belongs to set");
  if (command.recursive && command.action != Action::kList) {
    return Error("--recursive belongs to list");
  }
  if (command.all_users && command.action == Action::kCheck) {
    return Error("--all-users does not go with check");
  }
  return {command, ""};
}

}  // namespace xmlsettings_tool
