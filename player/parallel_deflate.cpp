#include "player/parallel_deflate.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace player {

namespace {

constexpr std::size_t kRoundBytes = 8u << 20;
// A piece smaller than this is not worth a thread of its own.
constexpr std::size_t kLeastPiece = 128u << 10;
// Deflate looks back at most this far: the dictionary a piece starts from.
constexpr std::size_t kWindow = 32u << 10;

struct Piece {
  const uint8_t* dictionary = nullptr;
  std::size_t dictionary_size = 0;
  const uint8_t* data = nullptr;
  std::size_t size = 0;
  bool last = false;  // ends the stream
  std::vector<uint8_t> packed;
  bool ok = false;
};

// Raw deflate of one piece; the zlib header and check value are the caller's.
void DeflatePiece(Piece* piece, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  if (piece->dictionary_size > 0 &&
      deflateSetDictionary(&z, piece->dictionary, static_cast<uInt>(piece->dictionary_size)) != Z_OK) {
    deflateEnd(&z);
    return;
  }
  piece->packed.resize(deflateBound(&z, piece->size) + 64);
  z.next_in = const_cast<Bytef*>(piece->data);
  z.avail_in = static_cast<uInt>(piece->size);
  const int flush = piece->last ? Z_FINISH : Z_SYNC_FLUSH;
  std::size_t used = 0;
  for (;;) {
    if (piece->packed.size() - used < 64) piece->packed.resize(piece->packed.size() * 2);
    z.next_out = piece->packed.data() + used;
    z.avail_out = static_cast<uInt>(piece->packed.size() - used);
    const int result = deflate(&z, flush);
    used = piece->packed.size() - z.avail_out;
    if (result == Z_STREAM_ERROR) break;
    // A flush is complete once deflate leaves output space unused.
    if (piece->last ? result == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0)) {
      piece->ok = true;
      break;
    }
  }
  piece->packed.resize(used);
  deflateEnd(&z);
}

bool ReadFully(int fd, uint8_t* data, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = pread(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

void WriteZlibHeader(int level, OutputFile* out) {
  const unsigned method = 0x78;  // deflate, 32 KiB window
  const unsigned speed = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned flags = speed << 6;
  flags += 31 - (method * 256 + flags) % 31;
  const uint8_t header[2] = {static_cast<uint8_t>(method), static_cast<uint8_t>(flags)};
  out->Write(header, sizeof header);
}

}  // namespace

Status DeflateFileRange(int fd, off_t begin, off_t end, int level, int workers, OutputFile* out) {
  workers = std::clamp(workers, 1, 64);
  WriteZlibHeader(level, out);
  uLong check = adler32(0, nullptr, 0);
  // The window before the round's bytes is kept at the front of the buffer as the first
  // piece's dictionary.
  std::vector<uint8_t> buffer(kWindow + kRoundBytes);
  std::size_t kept = 0;
  off_t at = begin;
  bool last = false;
  while (!last) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(kRoundBytes), end - at));
    uint8_t* data = buffer.data() + kept;
    errno = 0;
    if (!ReadFully(fd, data, n, at)) {
      return Fail(std::string("reading back the SWF to compress it failed: ") +
                  (errno != 0 ? std::strerror(errno) : "the file is shorter than it was"));
    }
    check = adler32(check, data, static_cast<uInt>(n));
    at += static_cast<off_t>(n);
    last = at >= end;

    const std::size_t count =
        std::clamp<std::size_t>(n / kLeastPiece, 1, static_cast<std::size_t>(workers));
    std::vector<Piece> pieces(count);
    for (std::size_t i = 0; i < count; ++i) {
      Piece& p = pieces[i];
      const std::size_t from = n * i / count;
      p.data = data + from;
      p.size = n * (i + 1) / count - from;
      p.dictionary_size = std::min(kWindow, kept + from);
      p.dictionary = p.data - p.dictionary_size;
      p.last = last && i + 1 == count;
    }
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < count; ++i) threads.emplace_back(DeflatePiece, &pieces[i], level);
    DeflatePiece(&pieces[0], level);
    for (std::thread& t : threads) t.join();
    for (const Piece& p : pieces) {
      if (!p.ok) return Fail("zlib failed");
      out->Write(p.packed.data(), p.packed.size());
    }

    // Keep the last window of what was read as the next round's first dictionary.
    const std::size_t keep = std::min(kWindow, kept + n);
    std::memmove(buffer.data(), data + n - keep, keep);
    kept = keep;
  }
  const uint8_t trailer[4] = {static_cast<uint8_t>(check >> 24), static_cast<uint8_t>(check >> 16),
                              static_cast<uint8_t>(check >> 8), static_cast<uint8_t>(check)};
  out->Write(trailer, sizeof trailer);
  return {};
}

}  // namespace player
