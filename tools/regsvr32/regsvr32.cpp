// regsvr32 [/s] [/u] LIBRARY
//
// Loads LIBRARY and calls its DllRegisterServer, or with /u its DllUnregisterServer. Options
// are "/" or "-" followed by one letter, in either case; "--" ends them. Without /s one line
// says what happened: on standard output for a success, on standard error otherwise.
//
// Exit codes: 0 success, 1 bad arguments, 3 library not loadable, 4 entry point missing,
// 5 the entry point returned a failure.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/dynamic_library.h"
#include "platform/files.h"

namespace {

enum ExitCode { kSuccess = 0, kBadArguments = 1, kNotLoadable = 3, kNoEntryPoint = 4, kFailed = 5 };

struct Arguments {
  bool silent = false;
  bool unregister = false;
  std::vector<std::string> libraries;
  std::string problem;  // why the arguments are bad; empty when they are fine
};

// "/x" or "-x": an option. Anything longer (such as "/home/me/lib.dll") is a library path.
bool IsOption(const std::string& arg) {
  return arg.size() == 2 && (arg[0] == '/' || arg[0] == '-') &&
         std::isalpha(static_cast<unsigned char>(arg[1]));
}

Arguments ReadArguments(const std::vector<std::string>& args) {
  Arguments result;
  bool options_ended = false;
  for (const std::string& arg : args) {
    if (!options_ended && arg == "--") {
      options_ended = true;
    } else if (!options_ended && IsOption(arg)) {
      char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
      if (letter == 's') result.silent = true;
      else if (letter == 'u') result.unregister = true;
      else if (result.problem.empty()) result.problem = "unknown option " + arg;
    } else {
      result.libraries.push_back(arg);
    }
  }
  if (result.problem.empty() && result.libraries.empty()) result.problem = "no library given";
  if (result.problem.empty() && result.libraries.size() > 1) result.problem = "more than one library given";
  return result;
}

// The library as an absolute path, so the loader looks at that file and nowhere else.
std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  return platform::CurrentDirectory() + "/" + path;
}

int RealMain(const std::vector<std::string>& args) {
  Arguments arguments = ReadArguments(args);
  auto say = [&arguments](std::FILE* stream, const std::string& line) {
    if (!arguments.silent) std::fprintf(stream, "%s\n", line.c_str());
  };
  if (!arguments.problem.empty()) {
    say(stderr, "regsvr32: " + arguments.problem + "; usage: regsvr32 [/s] [/u] LIBRARY");
    return kBadArguments;
  }

  const std::string library_path = AbsolutePath(arguments.libraries.front());
  const char* entry_name = arguments.unregister ? "DllUnregisterServer" : "DllRegisterServer";

  platform::DynamicLibrary library = platform::DynamicLibrary::Open(library_path);
  if (!library.IsOpen()) {
    std::string reason = library.Error();
    if (reason.rfind(library_path + ": ", 0) == 0) reason.erase(0, library_path.size() + 2);
    say(stderr, "regsvr32: cannot load " + library_path + ": " + reason);
    return kNotLoadable;
  }
  auto entry = library.Function<PFN_DllRegisterServer>(entry_name);
  if (entry == nullptr) {
    say(stderr, "regsvr32: " + library_path + " has no entry point " + entry_name);
    return kNoEntryPoint;
  }
  // Code of the library runs from here on; it stays loaded until the process ends.
  library.KeepLoaded();

  platform::CoInitialize();
  HRESULT result = entry();
  platform::CoUninitialize();

  if (FAILED(result)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08" PRIX32, static_cast<uint32_t>(result));
    say(stderr, "regsvr32: " + std::string(entry_name) + " in " + library_path +
                    " failed with code " + code);
    return kFailed;
  }
  say(stdout, std::string(entry_name) + " in " + library_path + " succeeded.");
  return kSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  return RealMain(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
