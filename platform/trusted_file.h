// Files whose code runs as the caller: a library it loads, a program it starts. Such a file is
// trusted only when nobody but the caller (effective user) and root can change it or put another
// file under its name: a regular file owned by one of them that nobody else may write (no group
// or other write bit), in a folder owned by one of them that nobody else may write, or that is
// sticky (others cannot then rename over or remove the file).
#pragma once

#include <cstdint>
#include <string>

#include "platform/result.h"

namespace platform {

// Owner and mode bits (including the file type) of a file or folder.
struct Placement {
  uint32_t owner = 0;
  uint32_t mode = 0;
};

// The rule above, for a file and its folder as seen by the process with effective uid `caller`.
bool IsTrustedPlacement(const Placement& file, const Placement& folder, uint32_t caller);

struct TrustedFile {
  int fd = -1;       // open for reading, close-on-exec; the caller closes it
  std::string path;  // the file's real path, links resolved
};

// Opens the file that `path` names (links resolved) and checks the opened file itself, not the
// name, and its folder under the rule above, so what the caller then loads or runs from the
// descriptor is the file that was checked. EPERM when the rule refuses it, EACCES when it is not
// a regular file, else the error of resolving or opening it.
Result<TrustedFile> OpenTrustedFile(const std::string& path);

}  // namespace platform
