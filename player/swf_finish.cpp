/*
 * Completes an SWF that has already been written: it checks the signature and the length, patches
 * the version byte in place and, if asked, streams the rest through zlib into a second file. The
 * source is read at explicit offsets, so its file position neither matters nor moves. The second
 * file is handed to the caller only after the whole stream went through; on an earlier return its
 * owner drops it.
 */
#include "player/swf_finish.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace player {

namespace {

Status ReadFailure(const OutputFile& file) {
  return Fail("reading back \"" + file.temp_path() + "\" failed: " + std::strerror(errno));
}

}  // namespace

Status FinishSwf(OutputFile* file, int version, bool compress, int level,
                 std::unique_ptr<OutputFile>* compressed) {
  uint8_t header[8] = {};
  if (pread(file->fd(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
    return ReadFailure(*file);
  }
  if (std::memcmp(header, "FWS", 3) != 0) return Fail("the SWF writer gave no SWF header");
  // The header counts the file's length in 32 bits; a longer file would be misread.
  struct stat st {};
  if (fstat(file->fd(), &st) != 0) return ReadFailure(*file);
  if (static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
    return Fail("the SWF would be " + std::to_string(st.st_size) +
                " bytes, and SWF holds at most 4 GB; export a shorter part, smaller, or at a lower frame rate");
  }
  header[3] = static_cast<uint8_t>(version);
  if (pwrite(file->fd(), &header[3], 1, 3) != 1) {
    return Fail("writing \"" + file->temp_path() + "\" failed: " + std::strerror(errno));
  }
  if (!compress) return {};

  std::unique_ptr<OutputFile> out;
  Status created = OutputFile::Create(file->target(), &out);
  if (!created.ok()) return created;
  // Only the signature changes. The length field keeps the uncompressed length, which is what a
  // CWS header holds.
  header[0] = 'C';
  out->Write(header, sizeof header);

  z_stream z{};
  if (deflateInit(&z, level) != Z_OK) return Fail("zlib cannot start");
  std::vector<uint8_t> in(256 * 1024);
  std::vector<uint8_t> packed(256 * 1024);
  off_t offset = sizeof header;
  int flush = Z_NO_FLUSH;
  Status status;
  while (status.ok() && flush != Z_FINISH) {
    ssize_t n = pread(file->fd(), in.data(), in.size(), offset);
    if (n < 0) {
      status = ReadFailure(*file);
      break;
    }
    offset += n;
    // An empty read means the end of the file, and that last pass only lets zlib finish. A body of
    // 300 KiB normally takes three passes: 256 KiB, 44 KiB and 0.
    flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    // A completely filled output buffer may mean that zlib holds more, so it is called again until
    // it leaves room.
    do {
      z.next_out = packed.data();
      z.avail_out = static_cast<uInt>(packed.size());
      if (deflate(&z, flush) == Z_STREAM_ERROR) {
        status = Fail("zlib failed");
        break;
      }
      out->Write(packed.data(), packed.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  if (!status.ok()) return status;
  *compressed = std::move(out);
  return {};
}

}  // namespace player
