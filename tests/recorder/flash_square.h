// Where kv_flash_tone draws its flash, shared by the client and the readers of its recordings.
#pragma once

namespace rectest {

struct SquareArea {
  int x;
  int y;
  int side;
};

// A 160-pixel square near the bottom right corner, clear of the test pattern's clock strip, bars
// and moving square.
constexpr SquareArea FlashSquareOn(int screen_width, int screen_height) {
  constexpr int kSide = 160;
  constexpr int kMargin = 32;
  return {screen_width - kSide - kMargin, screen_height - kSide - kMargin, kSide};
}

}  // namespace rectest
