// Included first into every test source of the Windows build: the few POSIX environment calls
// the tests use, on the C runtime's environment (which child processes inherit), and the POSIX
// account and special-file calls of the cases that are left out on Windows, so that those
// still compile (each fails with ENOSYS should it run).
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

#include <errno.h>
#include <sys/stat.h>

using uid_t = unsigned;
using gid_t = unsigned;
// No account is root: the cases that need one skip.
inline uid_t geteuid() { return 1; }
inline int lstat(const char* path, struct stat* st) { return stat(path, st); }
inline int mkfifo(const char*, int) { return errno = ENOSYS, -1; }
inline int chown(const char*, uid_t, gid_t) { return errno = ENOSYS, -1; }
inline int lchown(const char*, uid_t, gid_t) { return errno = ENOSYS, -1; }
#endif
