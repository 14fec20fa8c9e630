// Symbolic links where a privileged program reads and writes a file that other accounts may
// reach: a link is followed only when its owner could have changed the file anyway.
#pragma once

#include <string>

#include "platform/result.h"

namespace platform {

// True when something is at `path` itself: a file, a folder, or a symbolic link, also one
// that leads nowhere.
bool EntryExists(const std::string& path);

// Follows the symbolic links of the last component of `path` while each belongs to the calling
// account (effective uid) or to root, and returns the path they lead to: `path` itself when it
// is no link or is missing, the path a dangling link names. EACCES when a link belongs to any
// other account (nothing behind it is touched), ELOOP after 40 links.
Result<std::string> ResolveOwnLinks(const std::string& path);

}  // namespace platform
