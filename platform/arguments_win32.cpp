// Windows implementation of arguments.h: the UTF-16 command line, split by CommandLineToArgvW
// (the C runtime's quoting rules), converted to UTF-8.
#include "platform/arguments.h"

#include "platform/win32_util.h"  // windows.h, which shellapi.h needs first

#include <shellapi.h>

namespace platform {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    // Without the wide form, the converted one is still what the program was given.
    return argc < 1 ? std::vector<std::string>() : std::vector<std::string>(argv + 1, argv + argc);
  }
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(win32::Narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

}  // namespace platform
