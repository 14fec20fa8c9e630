// Linux implementation of no_follow_write.h: O_NOFOLLOW | O_NONBLOCK, then fstat before the
// file is truncated.
#include "platform/no_follow_write.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/result.h"

namespace platform {

std::error_code WriteRegularFileNoFollow(const std::string& path, std::string_view bytes) {
  // O_NONBLOCK: a FIFO without a reader fails (ENXIO) instead of waiting for one.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return LastErrno();
  std::error_code error;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    error = LastErrno();
  } else if (S_ISDIR(st.st_mode)) {
    error = ErrnoError(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    error = ErrnoError(EINVAL);
  } else if (::ftruncate(fd, 0) != 0) {
    error = LastErrno();
  } else {
    for (size_t done = 0; done < bytes.size() && !error;) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) error = n < 0 ? LastErrno() : ErrnoError(EIO);
      else done += static_cast<size_t>(n);
    }
  }
  if (::close(fd) != 0 && !error) error = LastErrno();
  return error;
}

}  // namespace platform
