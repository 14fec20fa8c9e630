/*
 * Patches the version byte of a finished SWF in place and then, on request, builds a compressed
 * second file from it; the signature and size checks come first, so a rejected file is left
 * unchanged.
 */
#include "player/swf_finish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "player/parallel_deflate.h"

namespace player {

namespace {

Status ReadFailure(const OutputFile& file) {
  return Fail("reading back \"" + file.temp_path() + "\" failed: " + std::strerror(errno));
}

}  // namespace

Status FinishSwf(OutputFile* file, int version, bool compress, int level, int workers,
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
  // Set in the local copy too, because the compressed file begins with these same eight bytes.
  header[3] = static_cast<uint8_t>(version);
  if (pwrite(file->fd(), &header[3], 1, 3) != 1) {
    return Fail("writing \"" + file->temp_path() + "\" failed: " + std::strerror(errno));
  }
  // `*compressed` stays as the caller passed it, and `file` itself is the result.
  if (!compress) return {};

  std::unique_ptr<OutputFile> out;
  Status status = OutputFile::Create(file->target(), &out);
  if (!status.ok()) return status;
  // Only the signature changes, FWS to CWS: bytes 4 to 7 keep the uncompressed length, as the
  // format requires.
  header[0] = 'C';
  out->Write(header, sizeof header);
  status = DeflateFileRange(file->fd(), sizeof header, st.st_size, level, workers, out.get());
  // A failed copy is dropped with `out`, and `*compressed` is not touched.
  if (!status.ok()) return status;
  *compressed = std::move(out);
  return {};
}

}  // namespace player
