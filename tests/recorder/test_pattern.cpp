// kv_test_pattern: an X client that fills the screen with content a test can decode. The top
// row is a binary clock: 16 tiles of 32x32 pixels, most significant bit first, white for 1,
// showing the time since the client started in hundredths of a second. Below it colour bars
// and, unless --still is given, a square that moves across the screen. With --still the clock
// stands at 0 and nothing changes after the first drawing: an idle desktop.
// Prints "ready" on standard output once the first picture is on the screen.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr int kTile = 32;
constexpr int kBits = 16;

uint32_t Colour(xcb_connection_t* c, xcb_gcontext_t gc, uint32_t rgb) {
  xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &rgb);
  return rgb;
}

void Fill(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, uint32_t rgb, int x, int y, int width, int height) {
  Colour(c, gc, rgb);
  const xcb_rectangle_t r{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(width),
                          static_cast<uint16_t>(height)};
  xcb_poly_fill_rectangle(c, w, gc, 1, &r);
}

void DrawClock(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, unsigned value) {
  for (int bit = 0; bit < kBits; ++bit) {
    const bool on = ((value >> (kBits - 1 - bit)) & 1u) != 0;
    Fill(c, w, gc, on ? 0xFFFFFF : 0x000000, bit * kTile, 0, kTile, kTile);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool still = argc > 1 && std::strcmp(argv[1], "--still") == 0;
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "kv_test_pattern: cannot connect to the display\n");
    return 1;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
  const xcb_screen_t* screen = it.data;
  const int width = screen->width_in_pixels;
  const int height = screen->height_in_pixels;
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t values[] = {0x202020, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, static_cast<uint16_t>(width),
                    static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, window);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, window, 0, nullptr);

  const uint32_t bars[] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF};
  const int bar_width = width / 7;
  auto draw_background = [&] {
    Fill(c, window, gc, 0x202020, 0, 0, width, height);
    for (int i = 0; i < 7; ++i) Fill(c, window, gc, bars[i], i * bar_width, kTile * 2, bar_width, height / 3);
  };
  draw_background();
  DrawClock(c, window, gc, 0);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  std::printf("ready\n");
  std::fflush(stdout);

  const auto start = std::chrono::steady_clock::now();
  int square_x = 0;
  const int square_y = kTile * 2 + height / 3 + 16;
  const int square = 48;
  for (;;) {
    if (xcb_connection_has_error(c)) return 0;
    if (!still) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      DrawClock(c, window, gc, static_cast<unsigned>(elapsed.count() / 10) & 0xFFFFu);
      Fill(c, window, gc, 0x202020, square_x, square_y, square, square);
      square_x = (square_x + 4) % (width - square);
      Fill(c, window, gc, 0xFF8000, square_x, square_y, square, square);
      free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    } else {
      free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(still ? 200 : 10));
  }
}
