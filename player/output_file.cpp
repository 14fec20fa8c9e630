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

constexpr int kIoBufferSize = 64 * 1024;
constexpr int kTempNameAttempts = 100;

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

OutputFile::OutputFile(std::string target, std::string temp_path, int fd)
    : target_(std::move(target)), temp_path_(std::move(temp_path)), fd_(fd) {}

Status OutputFile::Create(const std::string& target, std::unique_ptr<OutputFile>* out) {
  if (target.empty() || target.back() == '/') return Fail("the output path \"" + target + "\" names no file");
  std::string folder = FolderOf(target);
  struct stat folder_stat {};
  if (stat(folder.c_str(), &folder_stat) != 0) {
    return Fail("the output folder \"" + folder + "\" cannot be used: " + std::strerror(errno));
  }
  if (!S_ISDIR(folder_stat.st_mode)) return Fail("\"" + folder + "\" is not a folder");
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string temp = target + ".part" + (attempt == 0 ? "" : std::to_string(attempt));
    int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // someone else's file or a planted link: never touch it
      return Fail("cannot create \"" + temp + "\": " + std::strerror(errno));
    }
    std::unique_ptr<OutputFile> file(new OutputFile(target, temp, fd));
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) return Fail("out of memory");
    file->io_.reset(avio_alloc_context(buffer, kIoBufferSize, 1, file.get(), nullptr,
                                       &OutputFile::WritePacket, &OutputFile::Seek));
    if (!file->io_) {
      av_free(buffer);
      return Fail("out of memory");
    }
    *out = std::move(file);
    return {};
  }
  return Fail("no free temporary name beside \"" + target + "\"");
}

OutputFile::~OutputFile() {
  io_.reset();
  if (fd_ >= 0) close(fd_);
  if (!committed_) unlink(temp_path_.c_str());
}

int OutputFile::WritePacket(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<OutputFile*>(opaque);
  int done = 0;
  while (done < size) {
    ssize_t n = write(self->fd_, buffer + done, static_cast<std::size_t>(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (self->write_error_ == 0) self->write_error_ = errno;
      return AVERROR(errno);
    }
    done += static_cast<int>(n);
  }
  return size;
}

int64_t OutputFile::Seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<OutputFile*>(opaque);
  if (whence == AVSEEK_SIZE) {
    struct stat st {};
    if (fstat(self->fd_, &st) != 0) return AVERROR(errno);
    return st.st_size;
  }
  off_t at = lseek(self->fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

void OutputFile::Write(const uint8_t* data, std::size_t size) {
  while (size > 0) {
    int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
    avio_write(io_.get(), data, chunk);
    data += chunk;
    size -= static_cast<std::size_t>(chunk);
  }
}

Status OutputFile::Commit() {
  if (io_) avio_flush(io_.get());
  if (write_error_ != 0 || (io_ && io_->error < 0)) {
    int error = write_error_ != 0 ? write_error_ : AVUNERROR(io_->error);
    return Fail("writing \"" + temp_path_ + "\" failed: " + std::strerror(error));
  }
  if (fsync(fd_) != 0) return Fail("cannot flush \"" + temp_path_ + "\": " + std::strerror(errno));
  if (close(fd_) != 0) {
    fd_ = -1;
    return Fail("cannot close \"" + temp_path_ + "\": " + std::strerror(errno));
  }
  fd_ = -1;
  if (rename(temp_path_.c_str(), target_.c_str()) != 0) {
    return Fail("cannot rename \"" + temp_path_ + "\" to \"" + target_ + "\": " +
                std::strerror(errno));
  }
  committed_ = true;
  return {};
}

}  // namespace player
