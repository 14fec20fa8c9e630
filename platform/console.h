// The console the program runs in.
#pragma once

namespace platform {

// The window of the console: the number in $WINDOWID when it parses, else null. Nothing is
// written to the terminal.
void* ConsoleWindowHandle();

}  // namespace platform
