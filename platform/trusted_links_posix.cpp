// Linux implementation of trusted_links.h: lstat and readlink, one link at a time.
#include "platform/trusted_links.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool EntryExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Result<std::string> ResolveOwnLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    // Any lstat failure ends the walk with the path reached so far, so a missing target is a
    // result, not an error.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return ErrnoError(EACCES);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(current.c_str(), target, sizeof target - 1);
    if (n < 0) return LastErrno();
    if (n == 0) return ErrnoError(ENOENT);
    std::string next(target, static_cast<size_t>(n));
    if (next.front() == '/') {
      current = std::move(next);
    } else {
      // A relative target counts from the link's own folder: "/a/b/link" leading to "../c" becomes
      // "/a/b/../c".
      const size_t slash = current.rfind('/');
      current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + next;
    }
  }
  // The 40th link ends here even if it leads to a plain file, since only another pass would look
  // at its target.
  return ErrnoError(ELOOP);
}

}  // namespace platform
