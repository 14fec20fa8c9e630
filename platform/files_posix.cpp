// Linux implementation of files.h: POSIX file calls.
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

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

// Follows symbolic links to the file that a write must replace. A dangling link leads to
// the path it names, which the write then creates.
Result<std::string> ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char target[PATH_MAX];
    ssize_t n = ::readlink(current.c_str(), target, sizeof target - 1);
    if (n < 0) return LastErrno();
    std::string next(target, static_cast<size_t>(n));
    current = next.front() == '/' ? next : DirectoryOf(current) + "/" + next;
  }
  return ErrnoError(ELOOP);
}

mode_t FileMode(FileAccess access) { return access == FileAccess::kOwnerOnly ? 0600 : 0666; }
mode_t FolderMode(FileAccess access) { return access == FileAccess::kOwnerOnly ? 0700 : 0777; }

// Opens a new, uniquely named file beside `target` for writing.
Result<int> CreateTemporaryBeside(const std::string& target, mode_t mode, std::string& name) {
  std::string dir = DirectoryOf(target);
  std::string base = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = dir + "/." + base + ".tmp" + std::to_string(random() % 1000000000u);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return LastErrno();
  }
  return ErrnoError(EEXIST);
}

}  // namespace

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
  // The umask must not narrow a folder that every account shares.
  if (access == FileAccess::kEveryone) ::chmod(path.c_str(), 0777);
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

Result<std::string> ReadWholeFile(const std::string& path) {
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return LastErrno();
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return LastErrno();
  std::string bytes;
  if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastErrno();
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

std::error_code WriteFileAtomically(const std::string& path, std::string_view bytes,
                                    FileAccess access_for_new_file) {
  AtomicFileWriter writer;
  if (std::error_code error = writer.Open(path, access_for_new_file)) return error;
  if (std::error_code error = writer.Write(bytes)) return error;
  return writer.Commit();
}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temp_name_.c_str());
  }
}

std::error_code AtomicFileWriter::Fail(std::error_code error) {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(temp_name_.c_str());
  }
  error_ = error;
  return error;
}

std::error_code AtomicFileWriter::Open(const std::string& path, FileAccess access_for_new_file) {
  if (error_) return error_;
  if (fd_ >= 0) return Fail(ErrnoError(EBUSY));
  auto target = ResolveLinks(path);
  if (!target) return Fail(target.error());
  target_ = std::move(target).value();

  struct stat existing;
  bool exists = ::stat(target_.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return Fail(ErrnoError(EISDIR));

  auto fd_or = CreateTemporaryBeside(target_, FileMode(access_for_new_file), temp_name_);
  if (!fd_or) return Fail(fd_or.error());
  fd_ = fd_or.value();

  if (exists) {
    // Keep the replaced file's permissions and, where allowed, its owner.
    if (::fchmod(fd_, existing.st_mode & 07777) != 0) return Fail(LastErrno());
    if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())
      (void)!::fchown(fd_, existing.st_uid, existing.st_gid);
  } else if (access_for_new_file != FileAccess::kDefault) {
    if (::fchmod(fd_, FileMode(access_for_new_file)) != 0) return Fail(LastErrno());
  }
  return {};
}

std::error_code AtomicFileWriter::Write(std::string_view bytes) {
  if (error_) return error_;
  if (fd_ < 0) return Fail(ErrnoError(EBADF));
  if (std::error_code error = WriteAll(fd_, bytes)) return Fail(error);
  return {};
}

std::error_code AtomicFileWriter::Commit() {
  if (error_) return error_;
  if (fd_ < 0) return Fail(ErrnoError(EBADF));
  if (::fsync(fd_) != 0) return Fail(LastErrno());
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 || ::rename(temp_name_.c_str(), target_.c_str()) != 0) {
    error_ = LastErrno();
    ::unlink(temp_name_.c_str());
    return error_;
  }
  // Make the rename itself durable; a failure here no longer risks the content.
  Fd dir(::open(DirectoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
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

}  // namespace platform
