/*
 * Collects output in a file beside the target and moves it to the target path by a rename, so an
 * older file there stays untouched until the new one is complete. Create opens the file, without a
 * name where the file system allows it; the caller writes through io() or Write; Commit checks,
 * flushes, names and renames it. Write reports no errors itself, so success is known only from
 * Commit. If Commit is not reached or fails, the destructor removes a named temporary file.
 */
#include "player/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace player {

namespace {

constexpr int kTempNameAttempts = 100;

// "a/b.mp4" gives "a", "b.mp4" gives "." and "/b.mp4" gives "/".
std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

OutputFile::OutputFile(std::string target, std::string temp_path, int fd)
    : target_(std::move(target)),
      temp_path_(std::move(temp_path)),
      file_(std::make_unique<media::DescriptorIo>(fd, media::DescriptorIo::Mode::kWrite)) {}

namespace {

// The temporary name of attempt `attempt` for `target`: "<name>.part", "<name>.part1"...; a
// name that would then be too long for the folder is shortened (at a character boundary), so
// that every target name that fits has a temporary name that fits.
std::string TempName(const std::string& target, const std::string& folder, int attempt) {
  const std::string suffix = ".part" + (attempt == 0 ? std::string() : std::to_string(attempt));
  const std::size_t slash = target.rfind('/');
  const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  // pathconf returns -1 when it fails or knows no limit; 255 bytes is then assumed.
  const std::size_t longest = limit > 0 ? static_cast<std::size_t>(limit) : 255;
  std::string name = target.substr(name_at);
  if (name.size() + suffix.size() > longest) {
    // With a limit of 255, a name of 253 bytes and ".part", 250 bytes are kept. If the byte at the
    // cut continues a UTF-8 character, the cut moves back to that character's first byte.
    std::size_t keep = longest > suffix.size() ? longest - suffix.size() : 0;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
  }
  return target.substr(0, name_at) + name + suffix;
}

}  // namespace

Status OutputFile::Create(const std::string& target, std::unique_ptr<OutputFile>* out) {
  if (target.empty() || target.back() == '/') return Fail("the output path \"" + target + "\" names no file");
  std::string folder = FolderOf(target);
  struct stat folder_stat {};
  if (stat(folder.c_str(), &folder_stat) != 0) {
    return Fail("the output folder \"" + folder + "\" cannot be used: " + std::strerror(errno));
  }
  if (!S_ISDIR(folder_stat.st_mode)) return Fail("\"" + folder + "\" is not a folder");
  // A file without a name until Commit: whatever ends the process, nothing is left behind.
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  // Keeps this value if the unnamed file was opened; named_ then becomes false below, and Commit
  // has to link the file before it can rename it.
  std::string temp = target;
  if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return Fail("cannot create a file in \"" + folder + "\": " + std::strerror(errno));
  }
  // A file system without unnamed files: a named temporary file, removed on failure.
  for (int attempt = 0; fd < 0 && attempt < kTempNameAttempts; ++attempt) {
    temp = TempName(target, folder, attempt);
    // O_EXCL makes the open fail on a name already in use instead of overwriting that file.
    fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {  // EEXIST: someone else's file or a planted link
      return Fail("cannot create \"" + temp + "\": " + std::strerror(errno));
    }
  }
  if (fd < 0) return Fail("no free temporary name beside \"" + target + "\"");
  std::unique_ptr<OutputFile> file(new OutputFile(target, temp, fd));
  // Set before the check of io(), so that the destructor also removes a named file on that return.
  file->named_ = temp != target;
  if (file->io() == nullptr) return Fail("out of memory");
  *out = std::move(file);
  return {};
}

OutputFile::~OutputFile() {
  file_.reset();
  // An unnamed file has no folder entry to remove, and after Commit the temporary name is gone.
  if (!committed_ && named_) unlink(temp_path_.c_str());
}

// Gives the unnamed file a temporary name beside the target (the first free one).
Status OutputFile::NameFile() {
  // linkat does not replace an existing file, so the target's own name cannot be used here; the
  // rename in Commit does the replacing.
  const std::string folder = FolderOf(target_);
  const int fd = file_->fd();
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    const std::string temp = TempName(target_, folder, attempt);
    // The /proc entry is a symbolic link to the open file, and AT_SYMLINK_FOLLOW links the file
    // instead of that entry. The second form needs no /proc but may need a privilege.
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
        linkat(fd, "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH) == 0) {
      temp_path_ = temp;
      named_ = true;
      return {};
    }
    if (errno != EEXIST) {
      return Fail("cannot name the file written for \"" + target_ + "\": " + std::strerror(errno));
    }
  }
  return Fail("no free temporary name beside \"" + target_ + "\"");
}

void OutputFile::Write(const uint8_t* data, std::size_t size) {
  while (size > 0) {
    // avio_write takes an int, so large data goes in pieces of at most 1 MiB: 2.5 MiB makes three
    // calls.
    int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
    avio_write(io(), data, chunk);
    data += chunk;
    size -= static_cast<std::size_t>(chunk);
  }
}

Status OutputFile::Commit() {
  AVIOContext* out = io();
  // Data still in libav's buffer must reach the descriptor first, or the error check and fsync
  // would miss it.
  if (out != nullptr) avio_flush(out);
  if (write_error() != 0 || (out != nullptr && out->error < 0)) {
    int error = write_error() != 0 ? write_error() : AVUNERROR(out->error);
    return Fail("writing \"" + temp_path_ + "\" failed: " + std::strerror(error));
  }
  // The data is forced to disk before the rename, so that a crash does not leave the target name
  // on a file with missing contents.
  if (fsync(fd()) != 0) return Fail("cannot flush \"" + temp_path_ + "\": " + std::strerror(errno));
  if (!named_) {
    Status named = NameFile();
    if (!named.ok()) return named;
  }
  // Some file systems report a failed write only on close, so this is checked while the target is
  // still untouched.
  if (close(file_->ReleaseFd()) != 0) {
    return Fail("cannot close \"" + temp_path_ + "\": " + std::strerror(errno));
  }
  // Both names lie in the same folder, so the rename replaces the target in one step without
  // copying.
  if (rename(temp_path_.c_str(), target_.c_str()) != 0) {
    return Fail("cannot rename \"" + temp_path_ + "\" to \"" + target_ + "\": " +
                std::strerror(errno));
  }
  committed_ = true;
  return {};
}

}  // namespace player
