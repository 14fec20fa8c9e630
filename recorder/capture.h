// A source of screen frames. The recording asks for one frame per tick; a source keeps its
// own connection and buffers. X11 is the one source for now (capture_xcb.h); another one (a
// Wayland portal) is one more implementation of this interface and one more entry in
// capture_factory.cpp, which opens the source that serves the caller's session.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recorder/recorder_config.h"

namespace kvrec {

// One frame: rows of 4-byte pixels in memory order B, G, R, unused (bgr0), `stride` bytes
// apart. Valid until the next Grab, or, once held, until another frame is held.
struct FrameView {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // The captured size: even width and height (an odd last column or row is left out).
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Takes one frame into a buffer that is not held; an empty error text on success, else why
  // it failed.
  virtual std::string Grab(FrameView* frame) = 0;
  // Keeps the last grabbed frame (the recording's last written one, compared with the next) and
  // lets the frame held before go. Frames are never copied on their way to the encoder.
  virtual void HoldLastFrame() = 0;
  // A short description for the log: the display, the area and the method.
  virtual std::string Describe() const = 0;
};

// The caller's session, whose screen is recorded.
struct CaptureTarget {
  std::string display;  // the caller's DISPLAY
  bool use_shm = true;  // a source may share memory with the display server
};

struct CaptureOpenResult {
  std::unique_ptr<ScreenCapture> capture;
  std::string error;  // set when capture is null
};

// The rectangle to record on a screen of `screen_w` x `screen_h`, given the configured area and
// the monitors' rectangles; clipped to the screen, then cut to even sizes. Width 0: nothing left.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
struct Monitor {
  std::string name;
  Rect rect;
};
Rect ChooseArea(const RecorderConfig& config, int screen_w, int screen_h,
                const std::vector<Monitor>& monitors);

}  // namespace kvrec
