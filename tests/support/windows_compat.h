// Included first into every test source of the Windows build: the few POSIX environment calls
// the tests use, on the C runtime's environment (which child processes inherit).
#pragma once

#if defined(_WIN32)
#include <stdlib.h>

#include <string>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name) != nullptr) return 0;
  // An empty value would remove the variable: tests that set one mean "set but empty".
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }
#endif
