/*
 * Backs libav's buffered stream with a file descriptor. The stream holds this object's address as
 * its opaque pointer, and the static callbacks use it to reach the descriptor and record a write
 * error. A callback the mode or seeking choice rules out is passed as null.
 */
#include "media/descriptor_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace media {
namespace {

constexpr int kBufferBytes = 64 * 1024;

}  // namespace

DescriptorIo::DescriptorIo(int fd, Mode mode, Seeking seeking) : fd_(fd) {
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferBytes));
  if (buffer == nullptr) return;
  const bool writing = mode == Mode::kWrite;
  io_.reset(avio_alloc_context(buffer, kBufferBytes, writing ? 1 : 0, this, writing ? nullptr : &Read,
                               writing ? &Write : nullptr, seeking == Seeking::kYes ? &Seek : nullptr));
  // Without a context no deleter will free the buffer, so it is freed here.
  if (!io_) av_free(buffer);
}

DescriptorIo::~DescriptorIo() {
  // Freeing the stream does not flush it: a writer must flush before this object goes away.
  io_.reset();
  if (fd_ >= 0) close(fd_);
}

int DescriptorIo::ReleaseFd() {
  const int fd = fd_;
  // The destructor skips closing a negative descriptor, so ownership really moves to the caller.
  fd_ = -1;
  return fd;
}

int DescriptorIo::Read(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<DescriptorIo*>(opaque);
  for (;;) {
    const ssize_t n = read(self->fd_, buffer, static_cast<size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    // libav expects AVERROR_EOF at the end of input, not a count of 0.
    return n == 0 ? AVERROR_EOF : static_cast<int>(n);
  }
}

int DescriptorIo::Write(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<DescriptorIo*>(opaque);
  int done = 0;
  while (done < size) {
    const ssize_t n = write(self->fd_, buffer + done, static_cast<size_t>(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (self->write_errno_ == 0) self->write_errno_ = errno;
      return AVERROR(errno);
    }
    // A write may be partial: if 40000 of 65536 bytes are taken, the next pass offers the
    // remaining 25536.
    done += static_cast<int>(n);
  }
  return size;
}

int64_t DescriptorIo::Seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<DescriptorIo*>(opaque);
  // A size query must leave the file position alone, hence fstat.
  if (whence == AVSEEK_SIZE) {
    struct stat info {};
    return fstat(self->fd_, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
  }
  // AVSEEK_FORCE is libav's own flag, which lseek would not understand.
  const off_t at = lseek(self->fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

}  // namespace media
