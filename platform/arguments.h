// The program's command-line arguments as UTF-8, for programs whose arguments are UTF-8 on
// every system.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The arguments after the program's name, in UTF-8. POSIX systems hand them over as they are
// (`argv`); Windows gives them in UTF-16 (GetCommandLineW), which `argv` only holds converted to
// the ANSI code page, with characters it lacks lost: they are read from there instead.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

}  // namespace platform
