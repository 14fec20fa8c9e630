// Windows implementation of console.h: the window of the console the program runs in
// (GetConsoleWindow); null when it has none.
#include "platform/console.h"

#include "platform/win32_util.h"

namespace platform {

void* ConsoleWindowHandle() { return ::GetConsoleWindow(); }

}  // namespace platform
