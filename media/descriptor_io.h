// A file descriptor as libav's byte stream: the recorder writes its movie and reads it back for
// a repair, the player reads movies and writes exports, each through a descriptor it opened
// itself, so that a name is never handed to libav (no URL protocols, no link followed) and a
// failing write is seen with its errno.
#pragma once

#include "media/av_owners.h"

namespace media {

class DescriptorIo {
 public:
  enum class Mode { kRead, kWrite };
  enum class Seeking { kYes, kNo };  // kNo for a descriptor that cannot seek (a FIFO)

  // Takes over `fd` (closed with this object); `io()` is null when out of memory.
  DescriptorIo(int fd, Mode mode, Seeking seeking = Seeking::kYes);
  ~DescriptorIo();
  DescriptorIo(const DescriptorIo&) = delete;
  DescriptorIo& operator=(const DescriptorIo&) = delete;

  AVIOContext* io() const { return io_.get(); }
  int fd() const { return fd_; }
  // The errno of the first write that failed, 0 while none has.
  int write_errno() const { return write_errno_; }
  // Gives the descriptor back to the caller, who closes it; the libav stream stays usable
  // only until the caller does.
  int ReleaseFd();

 private:
  static int Read(void* opaque, uint8_t* buffer, int size);
  static int Write(void* opaque, uint8_t* buffer, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);

  int fd_ = -1;
  int write_errno_ = 0;
  IoContextPtr io_;
};

}  // namespace media
