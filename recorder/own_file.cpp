/*
 * Opens the parent folder, then the file relative to that descriptor, and judges the file by fstat
 * on what was opened, so the name is not looked up again between check and use. Emptying and mode
 * changes wait until an existing file has passed the checks. A refusal closes the descriptor and
 * returns fd -1 with a reason; on success the caller must close it.
 */
#include "recorder/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvrec {
namespace {

OwnFile Refused(int fd, const std::string& why) {
  if (fd >= 0) close(fd);
  OwnFile file;
  file.error = why;
  return file;
}

}  // namespace

OwnFile OpenOwnFile(const std::string& path, Existing existing, int mode, bool private_in_shared_folder) {
  const size_t slash = path.rfind('/');
  // "a.log" gives "." and "a.log"; "/a.log" gives "/" and "a.log".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The folder is opened once: the checks below and the open see the same folder.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Refused(-1, std::strerror(errno));
  struct stat folder_info {};
  if (fstat(dir, &folder_info) != 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    close(dir);
    return Refused(-1, std::strerror(error));
  }
  const bool shared = folder_info.st_uid != getuid() || (folder_info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const int create_mode = private_in_shared_folder && shared ? 0600 : mode;
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (existing == Existing::kAppend ? O_APPEND : 0);
  bool created = true;
  // O_EXCL tells a new file from one already there: only EEXIST leads to the second open, whose
  // result must pass the owner and link checks below.
  int fd = openat(dir, name.c_str(), flags | O_CREAT | O_EXCL, create_mode);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = openat(dir, name.c_str(), flags);
  }
  const int open_error = errno;
  close(dir);
  if (fd < 0) {
    if (open_error == ELOOP) return Refused(-1, "it is a symbolic link, which is not followed");
    // A FIFO or device opened without a reader or a writer fails instead of blocking.
    if (open_error == ENXIO) return Refused(-1, "it is not a regular file");
    return Refused(-1, std::strerror(open_error));
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) return Refused(fd, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return Refused(fd, "it is not a regular file");
  if (!created) {
    if (info.st_uid != getuid()) return Refused(fd, "it belongs to another user");
    if (info.st_nlink != 1) return Refused(fd, "it has other names (hard links)");
    // Emptied here and not by O_TRUNC, which would act before the checks.
    if (existing == Existing::kTruncate && ftruncate(fd, 0) != 0) return Refused(fd, std::strerror(errno));
    if (private_in_shared_folder && shared && (info.st_mode & 0077) != 0 && fchmod(fd, 0600) != 0) {
      return Refused(fd, std::strerror(errno));
    }
  }
  // O_NONBLOCK served only the open; the caller gets a blocking descriptor.
  const int status = fcntl(fd, F_GETFL);
  if (status >= 0) (void)fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  OwnFile file;
  file.fd = fd;
  file.shared_folder = shared;
  return file;
}

}  // namespace kvrec
