// Linux implementation of trusted_file.h.
#include "platform/trusted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace platform {
namespace {

bool OwnedByCallerOrRoot(uint32_t owner, uint32_t caller) { return owner == caller || owner == 0; }

}  // namespace

bool IsTrustedPlacement(const Placement& file, const Placement& folder, uint32_t caller) {
  const bool file_safe = S_ISREG(file.mode) && OwnedByCallerOrRoot(file.owner, caller) &&
                         (file.mode & (S_IWGRP | S_IWOTH)) == 0;
  // For a folder owned by root, mode 0755 passes, 0777 fails, and 01777 passes again through its
  // sticky bit.
  const bool folder_safe = S_ISDIR(folder.mode) && OwnedByCallerOrRoot(folder.owner, caller) &&
                           ((folder.mode & (S_IWGRP | S_IWOTH)) == 0 || (folder.mode & S_ISVTX) != 0);
  return file_safe && folder_safe;
}

Result<TrustedFile> OpenTrustedFile(const std::string& path) {
  char* resolved_c = ::realpath(path.c_str(), nullptr);
  if (resolved_c == nullptr) return LastErrno();
  TrustedFile file;
  file.path = resolved_c;
  std::free(resolved_c);
  // Without following a link: one put there after realpath would be refused, not followed. No
  // blocking open either, in case a FIFO stands there now.
  const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return LastErrno();
  struct stat file_st {};
  struct stat folder_st {};
  // The max keeps the slash for a file directly under the root: "/a.so" gives "/", while
  // "/opt/x/a.so" gives "/opt/x". realpath returns an absolute path, so rfind finds a slash.
  const std::string folder = file.path.substr(0, std::max<size_t>(file.path.rfind('/'), 1));
  if (::fstat(fd, &file_st) != 0 || ::stat(folder.c_str(), &folder_st) != 0) {
    // Taken before close, which may overwrite errno.
    const auto error = LastErrno();
    ::close(fd);
    return error;
  }
  // Tested ahead of the placement rule, which would refuse such a file too, but with EPERM.
  if (!S_ISREG(file_st.st_mode)) {
    ::close(fd);
    return ErrnoError(EACCES);
  }
  if (!IsTrustedPlacement({file_st.st_uid, file_st.st_mode}, {folder_st.st_uid, folder_st.st_mode},
                          ::geteuid())) {
    ::close(fd);
    return ErrnoError(EPERM);
  }
  // O_NONBLOCK was needed only for the open; it is cleared so that the caller gets a descriptor
  // with ordinary blocking reads. A failure here is ignored.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file.fd = fd;
  return file;
}

}  // namespace platform
