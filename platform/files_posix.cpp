// Linux implementation of files.h: POSIX file calls.
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result (a delayed write error can surface here).
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::error_code WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastErrno();
    }
    if (n == 0) return ErrnoError(EIO);
    done += static_cast<size_t>(n);
  }
  return {};
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

mode_t FileMode(FileAccess access) {
  switch (access) {
    case FileAccess::kOwnerOnly: return 0600;
    case FileAccess::kPublicRead: return 0644;
    default: return 0666;
  }
}

mode_t FolderMode(FileAccess access) {
  switch (access) {
    case FileAccess::kOwnerOnly: return 0700;
    case FileAccess::kPublicRead: return 0755;
    case FileAccess::kEveryone: return 01777;
    default: return 0777;
  }
}

std::string BaseNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TemporaryPrefix(const std::string& target) { return "." + BaseNameOf(target) + ".tmp"; }

FileVersion VersionOf(const struct stat& st) {
  FileVersion version;
  version.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  version.device = st.st_dev;
  version.inode = st.st_ino;
  version.size = st.st_size;
  return version;
}

// EISDIR for a folder, EINVAL for anything else that is not a regular file.
std::error_code RegularFileError(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return {};
  return ErrnoError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
}

// Takes a lock on `fd` (flock), trying every 5 ms while another process holds a conflicting
// one; false when it stayed taken for all `attempts`.
constexpr int kWriteLockAttempts = 400;  // about two seconds
constexpr int kReadLockAttempts = 100;   // about half a second
bool LockWithinAWhile(int fd, int operation, int attempts) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (::flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    ::usleep(5000);
  }
  return false;
}

// Copies the whole content of `from` (read from offset 0) to `to` at its current offset.
std::error_code CopyContent(int from, int to) {
  char buffer[65536];
  for (off_t offset = 0;;) {
    ssize_t n = ::pread(from, buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastErrno();
    }
    if (n == 0) return {};
    if (std::error_code error = WriteAll(to, std::string_view(buffer, static_cast<size_t>(n)))) return error;
    offset += n;
  }
}

// Opens a new, uniquely named file beside `target` for writing, holding its lock, so that
// ReclaimStaleTemporaryFiles leaves it alone while this process lives.
Result<int> CreateNamedTemporary(const std::string& target, mode_t mode, std::string& name) {
  std::string prefix = DirectoryOf(target) + "/" + TemporaryPrefix(target);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = prefix + std::to_string(random() % 1000000000u);
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return LastErrno();
    }
    // Another process's reclaim may have taken the file between its creation and the lock:
    // keep it only when the name still leads to it.
    struct stat mine, named;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &mine) == 0 &&
        ::lstat(name.c_str(), &named) == 0 && mine.st_ino == named.st_ino && mine.st_dev == named.st_dev) {
      return fd;
    }
    ::close(fd);
  }
  return ErrnoError(EEXIST);
}

// An unnamed file in `folder` (O_TMPFILE), locked; ENOTSUP when the file system cannot make one.
Result<int> CreateUnnamedTemporary(const std::string& folder, mode_t mode) {
#ifdef O_TMPFILE
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd >= 0) {
    ::flock(fd, LOCK_EX | LOCK_NB);  // a new file: nobody else can hold its lock
    return fd;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return LastErrno();
#else
  (void)folder;
  (void)mode;
#endif
  return ErrnoError(ENOTSUP);
}

// Gives the unnamed file `fd` the name `name`; false when the system refuses.
bool NameUnnamed(int fd, const std::string& name) {
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;  // privileged
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Fills `name` with a free temporary name beside `target` (for an unnamed file).
void PickTemporaryName(const std::string& target, std::string& name) {
  std::random_device random;
  name = DirectoryOf(target) + "/" + TemporaryPrefix(target) + std::to_string(random() % 1000000000u);
}

}  // namespace

Result<FileVersion> ReadFileVersion(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return LastErrno();
  return VersionOf(st);
}

bool MayFollowLink(uint32_t link_owner, uint32_t folder_mode, uint32_t folder_owner, uint32_t caller) {
  const bool shared = (folder_mode & S_ISVTX) != 0 && (folder_mode & S_IWOTH) != 0;
  return !shared || link_owner == caller || link_owner == folder_owner;
}

Result<std::string> ResolveLinks(const std::string& path, LinkRule rule) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    if (rule == LinkRule::kCallerOrRoot) {
      if (st.st_uid != ::geteuid() && st.st_uid != 0) return ErrnoError(EACCES);
    } else {
      struct stat folder;
      if (::stat(DirectoryOf(current).c_str(), &folder) != 0) return LastErrno();
      if (!MayFollowLink(st.st_uid, folder.st_mode, folder.st_uid, ::geteuid())) {
        return ErrnoError(EACCES);
      }
    }
    char target[PATH_MAX];
    ssize_t n = ::readlink(current.c_str(), target, sizeof target - 1);
    if (n < 0) return LastErrno();
    if (n == 0) return ErrnoError(ENOENT);
    std::string next(target, static_cast<size_t>(n));
    current = next.front() == '/' ? next : DirectoryOf(current) + "/" + next;
  }
  return ErrnoError(ELOOP);
}

Result<int> OpenRegularFile(const std::string& path, uint64_t max_bytes, FileVersion* version) {
  // A link swapped in after the links were checked makes the open fail with ELOOP: check again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto resolved = ResolveLinks(path);
    if (!resolved) return resolved.error();
    const std::string& file = resolved.value();
    // Refused before it is opened at all, so that a device never sees an open.
    struct stat st;
    if (::lstat(file.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      if (std::error_code error = RegularFileError(st)) return error;
    }
    Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ELOOP) continue;
      return LastErrno();
    }
    if (::fstat(fd.get(), &st) != 0) return LastErrno();
    if (std::error_code error = RegularFileError(st)) return error;
    if (static_cast<uint64_t>(st.st_size) > max_bytes) return ErrnoError(EFBIG);
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return LastErrno();
    if (version != nullptr) *version = VersionOf(st);
    return fd.release();
  }
  return ErrnoError(ELOOP);
}

Result<std::string> ReadRegularFile(const std::string& path, uint64_t max_bytes, FileVersion* version) {
  FileVersion opened;
  auto fd_or = OpenRegularFile(path, max_bytes, &opened);
  if (!fd_or) return fd_or.error();
  Fd in(fd_or.value());
  // A writer rewriting the file in place holds its lock: wait for it a little rather than read
  // half a file, then read whatever is there.
  (void)LockWithinAWhile(in.get(), LOCK_SH, kReadLockAttempts);
  std::string bytes;
  bytes.reserve(static_cast<size_t>(opened.size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastErrno();
    }
    if (n == 0) break;
    if (static_cast<uint64_t>(n) > max_bytes - bytes.size()) return ErrnoError(EFBIG);
    bytes.append(buffer, static_cast<size_t>(n));
  }
  if (version != nullptr) *version = opened;
  return bytes;
}

std::error_code ReadRegularFilePieces(const std::string& path, uint64_t max_bytes,
                                      const std::function<bool(std::string_view)>& piece, FileVersion* version) {
  FileVersion opened;
  auto fd_or = OpenRegularFile(path, max_bytes, &opened);
  if (!fd_or) return fd_or.error();
  Fd in(fd_or.value());
  (void)LockWithinAWhile(in.get(), LOCK_SH, kReadLockAttempts);  // as ReadRegularFile
  auto buffer = std::make_unique<char[]>(kReadPieceBytes);
  uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.get(), kReadPieceBytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastErrno();
    }
    if (n == 0) break;
    if (static_cast<uint64_t>(n) > max_bytes - total) return ErrnoError(EFBIG);
    total += static_cast<uint64_t>(n);
    if (!piece(std::string_view(buffer.get(), static_cast<size_t>(n)))) break;
  }
  if (version != nullptr) *version = opened;
  return {};
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::error_code MakeDirectory(const std::string& path, FileAccess access) {
  if (::mkdir(path.c_str(), FolderMode(access)) != 0) return LastErrno();
  // The umask must not narrow the folder, and mkdir may drop the sticky bit.
  if (access != FileAccess::kDefault) {
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0 || ::fchmod(dir.get(), FolderMode(access)) != 0) return LastErrno();
  }
  return {};
}

std::error_code KeepSharedFolderSticky(const std::string& path) {
  Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0) return LastErrno();
  if ((st.st_mode & S_IWOTH) == 0 || (st.st_mode & S_ISVTX) != 0) return {};
  if (st.st_uid != ::geteuid() && ::geteuid() != 0) return ErrnoError(EPERM);
  if (::fchmod(dir.get(), (st.st_mode & 07777) | S_ISVTX) != 0) return LastErrno();
  return {};
}

std::error_code RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return LastErrno();
  return {};
}

std::error_code CopyFile(const std::string& from, const std::string& to) {
  auto bytes = ReadWholeFile(from);
  if (!bytes) return bytes.error();
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) return LastErrno();
  std::error_code error = WriteAll(out.get(), bytes.value());
  if (!error && out.close() != 0) error = LastErrno();
  if (error) ::unlink(to.c_str());  // never leave a copy cut short
  return error;
}

int ReclaimStaleTemporaryFiles(const std::string& target) {
  const std::string folder = DirectoryOf(target);
  const std::string prefix = TemporaryPrefix(target);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    std::string_view digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
    candidates.emplace_back(name);
  }
  ::closedir(dir);

  int removed = 0;
  for (const std::string& name : candidates) {
    const std::string path = folder + "/" + name;
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened, named;
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    // A live writer holds the lock; a dead one's lock went with it.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::lstat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

void AtomicFileWriter::DiscardTemporary() {
  if (fd_ < 0) return;
  if (named_) ::unlink(temp_name_.c_str());
  ::close(fd_);
  fd_ = -1;
}

std::error_code AtomicFileWriter::Open(const std::string& path, FileAccess access_for_new_file) {
  if (error_) return error_;
  if (fd_ >= 0) return Fail(ErrnoError(EBUSY));
  auto target = ResolveLinks(path);
  if (!target) return Fail(target.error());
  target_ = std::move(target).value();

  struct stat existing;
  bool exists = ::lstat(target_.c_str(), &existing) == 0;
  if (exists && S_ISLNK(existing.st_mode)) return Fail(ErrnoError(ELOOP));  // swapped in just now
  if (exists) {
    if (std::error_code error = RegularFileError(existing)) return Fail(error);
  }

  ReclaimStaleTemporaryFiles(target_);
  const mode_t mode = FileMode(access_for_new_file);
  auto fd_or = CreateUnnamedTemporary(DirectoryOf(target_), mode);
  named_ = !fd_or && fd_or.error() == std::errc::not_supported;
  if (named_) fd_or = CreateNamedTemporary(target_, mode, temp_name_);
  if (!fd_or) {
    named_ = false;
    return Fail(fd_or.error());
  }
  fd_ = fd_or.value();
  written_bytes_ = 0;
  flushing_from_ = 0;

  if (exists) {
    // Keep the replaced file's permissions and, where allowed, its owner.
    if (::fchmod(fd_, existing.st_mode & 07777) != 0) return Fail(LastErrno());
    if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())
      (void)!::fchown(fd_, existing.st_uid, existing.st_gid);
  } else if (access_for_new_file != FileAccess::kDefault) {
    if (::fchmod(fd_, mode) != 0) return Fail(LastErrno());
  }
  return {};
}

std::error_code AtomicFileWriter::Write(std::string_view bytes) {
  if (error_) return error_;
  if (fd_ < 0) return Fail(ErrnoError(EBADF));
  if (std::error_code error = WriteAll(fd_, bytes)) return Fail(error);
  written_bytes_ += bytes.size();
  return {};
}

void AtomicFileWriter::StartFlush() {
#if defined(__linux__)
  // Each request costs the disk (and, in a virtual machine, the host) a command of its own:
  // bytes are asked for 256 KiB or more at a time, a settings writer's piece, so that a file of
  // a few mebibytes is mostly on its way before the final flush.
  constexpr uint64_t kLeastStep = uint64_t{1} << 18;
  if (error_ || fd_ < 0 || written_bytes_ - flushing_from_ < kLeastStep) return;
  // Only the bytes written since the last request: the pages before them are on their way.
  (void)::sync_file_range(fd_, static_cast<off64_t>(flushing_from_),
                          static_cast<off64_t>(written_bytes_ - flushing_from_), SYNC_FILE_RANGE_WRITE);
  flushing_from_ = written_bytes_;
#endif
}

std::error_code AtomicFileWriter::Commit() {
  if (error_) return error_;
  if (fd_ < 0) return Fail(ErrnoError(EBADF));
  if (::fsync(fd_) != 0) return Fail(LastErrno());
  struct stat written;
  if (::fstat(fd_, &written) != 0) return Fail(LastErrno());
  if (!named_) {
    PickTemporaryName(target_, temp_name_);
    if (NameUnnamed(fd_, temp_name_)) {
      named_ = true;
    } else {
      // No way to name it (no /proc, say): copy it into a named temporary file instead.
      int unnamed = fd_;
      auto fd_or = CreateNamedTemporary(target_, written.st_mode & 07777, temp_name_);
      if (!fd_or) {
        ::close(unnamed);
        fd_ = -1;
        return Fail(fd_or.error());
      }
      fd_ = fd_or.value();
      named_ = true;
      std::error_code error = CopyContent(unnamed, fd_);
      ::close(unnamed);
      if (error) return Fail(error);
      if (::fchmod(fd_, written.st_mode & 07777) != 0 || ::fsync(fd_) != 0 || ::fstat(fd_, &written) != 0)
        return Fail(LastErrno());
    }
  }
  if (::rename(temp_name_.c_str(), target_.c_str()) != 0) {
    // A sticky folder keeps another account's file from being replaced: write it in place.
    if (errno == EPERM || errno == EACCES) return CommitInPlace();
    return Fail(LastErrno());
  }
  named_ = false;  // the name is the target's now
  if (::close(std::exchange(fd_, -1)) != 0) {
    error_ = LastErrno();
    return error_;
  }
  written_ = VersionOf(written);
  in_place_ = false;
  // Make the rename itself durable; a failure here no longer risks the content.
  Fd dir(::open(DirectoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

std::error_code AtomicFileWriter::CommitInPlace() {
  Fd out(::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (out.get() < 0) return Fail(LastErrno());
  struct stat st;
  if (::fstat(out.get(), &st) != 0) return Fail(LastErrno());
  if (std::error_code error = RegularFileError(st)) return Fail(error);
  if (st.st_nlink != 1) return Fail(ErrnoError(EMLINK));  // a name of some other file too
  int flags = ::fcntl(out.get(), F_GETFL);
  if (flags < 0 || ::fcntl(out.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return Fail(LastErrno());
  if (!LockWithinAWhile(out.get(), LOCK_EX, kWriteLockAttempts)) return Fail(ErrnoError(EWOULDBLOCK));
  // Written over the old bytes and then cut to length, so the file is never empty.
  std::error_code error = CopyContent(fd_, out.get());
  off_t length = 0;
  if (!error) {
    length = ::lseek(out.get(), 0, SEEK_CUR);
    if (length < 0 || ::ftruncate(out.get(), length) != 0 || ::fsync(out.get()) != 0 ||
        ::fstat(out.get(), &st) != 0) {
      error = LastErrno();
    }
  }
  if (error) return Fail(error);
  DiscardTemporary();
  if (out.close() != 0) {
    error_ = LastErrno();
    return error_;
  }
  written_ = VersionOf(st);
  in_place_ = true;
  return {};
}

FolderLock::FolderLock(const std::string& folder) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  held_ = fd_ >= 0 && LockWithinAWhile(fd_, LOCK_EX, kWriteLockAttempts);
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // ends the lock
}

std::string CurrentDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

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
