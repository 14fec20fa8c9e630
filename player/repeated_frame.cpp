#include "player/repeated_frame.h"

namespace player {

namespace {

// A skip code: 0x8400 | blocks, at most 0x3FF blocks each; two zero bytes end the frame.
constexpr int kSkipPrefix = 0x8400;
constexpr int kMostSkips = 0x3FF;

}  // namespace

Status SkipFrame(int width, int height, AVPacket* packet) {
  const int64_t blocks = static_cast<int64_t>(width / 4) * (height / 4);
  const int64_t codes = (blocks + kMostSkips - 1) / kMostSkips;
  if (av_new_packet(packet, static_cast<int>(2 * codes + 2)) < 0) return Fail("out of memory");
  uint8_t* out = packet->data;
  for (int64_t left = blocks; left > 0; left -= kMostSkips) {
    const int code = kSkipPrefix | static_cast<int>(left < kMostSkips ? left : kMostSkips);
    *out++ = static_cast<uint8_t>(code & 0xFF);
    *out++ = static_cast<uint8_t>(code >> 8);
  }
  *out++ = 0;
  *out = 0;
  return {};
}

}  // namespace player
