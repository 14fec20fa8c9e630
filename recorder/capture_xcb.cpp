// Screen capture from an X server through XCB: MIT-SHM when the server offers it, plain
// GetImage otherwise; the pointer drawn in from XFixes when the configuration asks for it.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "recorder/capture_xcb.h"

namespace kvrec {
namespace {

// XCB allocates its replies with malloc, so they go back through free, not delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionDeleter {
  // xcb_connect returns an object even when it fails, and that one has to be disconnected as well.
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// How long a recording waits for the X server to answer one request before it ends: a server
// that is merely slow (a busy machine) answers long before.
constexpr auto kDisplayTimeout = std::chrono::seconds(20);

// How a wait ended. Only kReply comes with a reply; kRefused stands for an error from the server
// and also for a request settled with neither reply nor error.
enum class WaitResult { kReply, kRefused, kCancelled, kTimedOut, kLost };

// Waits for the reply to request `sequence` without blocking in the X library: in slices, so that
// a stop (`cancel`) is seen within a tenth of a second, and no longer than kDisplayTimeout. A
// reply that comes after the wait ended is thrown away when it arrives.
WaitResult WaitReply(xcb_connection_t* c, unsigned int sequence, const std::atomic<bool>* cancel, void** reply) {
  *reply = nullptr;
  // Requests sit in XCB's output buffer until it is flushed; without this the loop could wait for
  // an answer to a request that was never sent.
  xcb_flush(c);
  const auto deadline = std::chrono::steady_clock::now() + kDisplayTimeout;
  for (;;) {
    xcb_generic_error_t* error = nullptr;
    // Nonzero means the request is settled, one way or another; zero means that nothing has come
    // yet.
    if (xcb_poll_for_reply(c, sequence, reply, &error) != 0) {
      if (error != nullptr) {
        std::free(error);
        return WaitResult::kRefused;
      }
      return *reply != nullptr ? WaitResult::kReply : WaitResult::kRefused;
    }
    if (xcb_connection_has_error(c)) return WaitResult::kLost;
    const bool cancelled = cancel != nullptr && cancel->load();
    const auto now = std::chrono::steady_clock::now();
    if (cancelled || now >= deadline) {
      // Without this XCB would keep a late reply in memory, as nobody asks for it again.
      xcb_discard_reply(c, sequence);
      return cancelled ? WaitResult::kCancelled : WaitResult::kTimedOut;
    }
    // Sleeps for at most 100 ms and wakes early when the server sends something. That may be meant
    // for another request, so the loop simply polls again.
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    (void)poll(&p, 1, 100);
  }
}

// WaitReply for a reply of type T; null when there is none, with the reason in *result.
template <class T>
XcbReply<T> Reply(xcb_connection_t* c, unsigned int sequence, const std::atomic<bool>* cancel, WaitResult* result) {
  void* reply = nullptr;
  *result = WaitReply(c, sequence, cancel, &reply);
  return XcbReply<T>(static_cast<T*>(reply));
}

// A shared memory segment attached here and in the X server.
class ShmSegment {
 public:
  // The detach request needs a live connection, so a segment must be destroyed before the
  // connection it was created with.
  ~ShmSegment() {
    if (attached_) xcb_shm_detach(connection_, segment_);
    if (address_ != nullptr) shmdt(address_);
  }
  // False when the segment cannot be made or the server cannot attach it.
  bool Create(xcb_connection_t* c, size_t bytes) {
    connection_ = c;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* address = shmat(id, nullptr, 0);
    // shmat reports failure as -1, not null. Nothing is attached then, so the id is removed here
    // or it would outlast the process.
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    // Stored before the server is asked, so that the destructor unmaps the memory even when the
    // server refuses it.
    address_ = static_cast<uint8_t*>(address);
    segment_ = xcb_generate_id(c);
    // Waits for the server's verdict. A server that cannot reach this machine's memory, such as
    // one on another host, is found out here, while plain GetImage can still be chosen.
    xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, segment_, static_cast<uint32_t>(id), 0));
    // Removed now: the segment lives while it is attached and disappears with the last user.
    shmctl(id, IPC_RMID, nullptr);
    if (error != nullptr) {
      std::free(error);
      return false;
    }
    attached_ = true;
    return true;
  }
  xcb_shm_seg_t Segment() const { return segment_; }
  uint8_t* Data() const { return address_; }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
  uint8_t* address_ = nullptr;
  bool attached_ = false;
};

// Lists the monitors in the server's order, which FindMonitor relies on for numbered names. The
// list is empty when RandR is absent, older than 1.5 (the first with GetMonitors) or gives no
// answer; ChooseArea then takes the whole screen in monitor mode.
std::vector<Monitor> ReadMonitors(xcb_connection_t* c, xcb_window_t root, const std::atomic<bool>* cancel) {
  std::vector<Monitor> monitors;
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  if (randr == nullptr || !randr->present) return monitors;
  WaitResult result;
  auto version = Reply<xcb_randr_query_version_reply_t>(c, xcb_randr_query_version(c, 1, 5).sequence, cancel, &result);
  if (!version || (version->major_version == 1 && version->minor_version < 5)) return monitors;
  auto reply = Reply<xcb_randr_get_monitors_reply_t>(c, xcb_randr_get_monitors(c, root, 1).sequence, cancel, &result);
  if (!reply) return monitors;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0; xcb_randr_monitor_info_next(&it)) {
    Monitor m;
    m.rect = {it.data->x, it.data->y, it.data->width, it.data->height};
    // The name arrives as an atom and costs one more round trip. If that fails, the monitor is
    // still added, without a name, so the positions of those after it do not shift.
    auto name = Reply<xcb_get_atom_name_reply_t>(c, xcb_get_atom_name(c, it.data->name).sequence, cancel, &result);
    if (name) {
      m.name.assign(xcb_get_atom_name_name(name.get()),
                    static_cast<size_t>(xcb_get_atom_name_name_length(name.get())));
    }
    monitors.push_back(std::move(m));
  }
  return monitors;
}

// Grabs alternate between two buffers, either both shared with the server or both plain. UseShm
// has to run before UsePlainBuffers, which allocates only when sharing did not work, and both
// before the first Grab. Grab fills the buffer that is not held; until HoldLastFrame is called,
// each further Grab overwrites that same buffer.
class XcbCapture final : public ScreenCapture {
 public:
  XcbCapture(Connection connection, xcb_window_t root, Rect area, std::string display,
             const std::atomic<bool>* cancel)
      : connection_(std::move(connection)), root_(root), area_(area), display_(std::move(display)),
        bytes_(static_cast<size_t>(area_.width) * static_cast<size_t>(area_.height) * 4), cancel_(cancel) {}

  // Two buffers, so that the frame held for comparison survives the next grab.
  void UseShm() {
    for (auto& segment : shm_) {
      segment = std::make_unique<ShmSegment>();
      // Both segments or none: the other methods look at the first one alone to tell which kind of
      // buffer is in use.
      if (!segment->Create(connection_.get(), bytes_)) {
        shm_[0].reset();
        shm_[1].reset();
        return;
      }
    }
  }
  void UsePlainBuffers() {
    if (shm_[0]) return;
    for (auto& buffer : plain_) buffer.resize(bytes_);
  }
  void UseCursor() {
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection_.get(), &xcb_xfixes_id);
    if (xfixes == nullptr || !xfixes->present) return;
    WaitResult result;
    // XFixes wants the version agreed before any other request. Without an answer the recording
    // goes on with no pointer drawn.
    auto version = Reply<xcb_xfixes_query_version_reply_t>(
        connection_.get(), xcb_xfixes_query_version(connection_.get(), 4, 0).sequence, cancel_, &result);
    cursor_ = static_cast<bool>(version);
  }

  int Width() const override { return area_.width; }
  int Height() const override { return area_.height; }

  std::string Describe() const override {
    return "display " + display_ + ", area " + std::to_string(area_.width) + "x" + std::to_string(area_.height) +
           "+" + std::to_string(area_.x) + "+" + std::to_string(area_.y) + (shm_[0] ? ", shared memory" : ", GetImage") +
           (cursor_ ? ", pointer drawn" : "");
  }

  std::string Grab(FrameView* frame) override {
    xcb_connection_t* c = connection_.get();
    if (xcb_connection_has_error(c)) return "the connection to display " + display_ + " was lost";
    const auto x = static_cast<int16_t>(area_.x);
    const auto y = static_cast<int16_t>(area_.y);
    // These fit in 16 bits because ChooseArea clipped the area to the screen, whose own sizes are
    // 16-bit.
    const auto w = static_cast<uint16_t>(area_.width);
    const auto h = static_cast<uint16_t>(area_.height);
    // Picks the other buffer. With `held_` at 1 the grab goes to buffer 0; once that one is held,
    // the next grab goes to buffer 1, and so on.
    current_ = 1 - held_;
    uint8_t* pixels;
    WaitResult result;
    if (shm_[0]) {
      const ShmSegment& segment = *shm_[current_];
      // This reply carries no pixels: it says that the server has finished writing them into the
      // segment, which must not be read before.
      auto reply = Reply<xcb_shm_get_image_reply_t>(
          c, xcb_shm_get_image(c, root_, x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment.Segment(), 0).sequence,
          cancel_, &result);
      if (!reply) return WhyNoImage(result);
      pixels = segment.Data();
    } else {
      auto reply = Reply<xcb_get_image_reply_t>(
          c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, x, y, w, h, ~0u).sequence, cancel_, &result);
      if (!reply) return WhyNoImage(result);
      const auto length = static_cast<size_t>(xcb_get_image_data_length(reply.get()));
      // The copy below takes `bytes_` bytes whatever the reply holds, so a shorter one would be
      // read past its end.
      if (length < bytes_) return "the X server sent a short image";
      pixels = plain_[current_].data();
      std::memcpy(pixels, xcb_get_image_data(reply.get()), bytes_);
    }
    if (cursor_) DrawCursor(pixels);
    *frame = {pixels, area_.width, area_.height, area_.width * 4};
    return {};
  }

  void HoldLastFrame() override { held_ = current_; }

 private:
  // Reply returns null only with a result other than kReply, so that case is here just to complete
  // the switch.
  std::string WhyNoImage(WaitResult result) const {
    switch (result) {
      case WaitResult::kCancelled: return "stopped while waiting for the display " + display_;
      case WaitResult::kTimedOut:
        return "the X display " + display_ + " did not answer for " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kDisplayTimeout).count()) + " s";
      case WaitResult::kLost: return "the connection to display " + display_ + " was lost";
      case WaitResult::kReply:
      case WaitResult::kRefused: break;
    }
    return "the X server refused to copy the screen";
  }

  // Blends the pointer image (premultiplied ARGB) over the frame.
  void DrawCursor(uint8_t* frame) {
    xcb_connection_t* c = connection_.get();
    WaitResult result;
    auto cursor = Reply<xcb_xfixes_get_cursor_image_reply_t>(c, xcb_xfixes_get_cursor_image(c).sequence, cancel_, &result);
    // A missing pointer image does not fail the grab; the frame goes out without the pointer.
    if (!cursor) return;
    const uint32_t* image = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
    // The server gives the position of the hot spot on the screen. Taking off its offset in the
    // image and the origin of the area gives the image's left edge in the frame: 500 - 4 - 300 =
    // 196. It can be negative at an edge, so each row and column is checked below.
    const int left = cursor->x - cursor->xhot - area_.x;
    const int top = cursor->y - cursor->yhot - area_.y;
    for (int row = 0; row < cursor->height; ++row) {
      const int fy = top + row;
      if (fy < 0 || fy >= area_.height) continue;
      for (int col = 0; col < cursor->width; ++col) {
        const int fx = left + col;
        if (fx < 0 || fx >= area_.width) continue;
        const uint32_t argb = image[row * cursor->width + col];
        const uint32_t alpha = argb >> 24;
        if (alpha == 0) continue;
        uint8_t* px = &frame[(static_cast<size_t>(fy) * static_cast<size_t>(area_.width) + static_cast<size_t>(fx)) * 4];
        // Blue is the lowest byte of the ARGB value and the first byte of the pixel, so one index
        // serves both; the unused fourth byte is left alone.
        for (int ch = 0; ch < 3; ++ch) {
          const uint32_t src = (argb >> (8 * ch)) & 0xFF;
          // The pointer's colour is already multiplied by its alpha, so only the frame's share is
          // scaled: alpha 128, colour 100 over 200 gives 100 + 200 * 127 / 255 = 199. The limit
          // catches colours larger than their alpha, which could pass 255 and wrap.
          px[ch] = static_cast<uint8_t>(std::min<uint32_t>(255, src + px[ch] * (255 - alpha) / 255));
        }
      }
    }
  }

  // Declared before `shm_`, so it is destroyed after it and the segments can still send their
  // detach requests.
  Connection connection_;
  xcb_window_t root_;
  Rect area_;
  std::string display_;
  // Computed from `area_` in the constructor, so it has to be declared after it. An area of
  // 1920x1080 takes 8,294,400 bytes per buffer.
  size_t bytes_;
  std::unique_ptr<ShmSegment> shm_[2];
  std::vector<uint8_t> plain_[2];  // without shared memory
  int current_ = 0;                // the buffer of the last grab
  // Starts at 1 so that the first grab, with nothing held yet, uses buffer 0.
  int held_ = 1;                   // the buffer the next grab must not touch
  bool cursor_ = false;
  // Not owned and may be null; otherwise it has to outlive the capture, as each wait reads it.
  const std::atomic<bool>* cancel_;
};

}  // namespace

// Checks the connection, the screen, the pixel format and the area in turn, and chooses the
// buffers last. Each failure returns with `error` set and `capture` null, and the connection
// closes with its owner.
CaptureOpenResult OpenX11Capture(const std::string& display, const RecorderConfig& config, bool use_shm,
                                 const std::atomic<bool>* cancel) {
  CaptureOpenResult result;
  // The caller's display only: the recorder's own environment belongs to whoever started it.
  if (display.empty()) {
    result.error = "no X display is set (DISPLAY is empty)";
    return result;
  }
  const char* name = display.c_str();
  const std::string& shown = display;
  int screen_number = 0;
  Connection connection(xcb_connect(name, &screen_number));
  if (xcb_connection_has_error(connection.get())) {
    result.error = "cannot connect to the X display " + shown;
    return result;
  }
  // Stays usable after `connection` is moved into the capture below, since only the ownership
  // moves.
  xcb_connection_t* c = connection.get();
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  // A display such as ":0.1" gives screen number 1, so the iterator takes one step. A number
  // beyond the last screen runs it out, which the next check reports.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    result.error = "the X display " + shown + " has no such screen";
    return result;
  }
  const xcb_screen_t* screen = screens.data;
  bool bgr0 = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST && screen->root_depth >= 24;
  // Depth counts the bits that carry colour, not the storage: pixels of depth 24 may be packed in
  // 24 bits. Only 32 fits the four bytes per pixel that Grab and DrawCursor reckon with.
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
    if (f.data->depth == screen->root_depth && f.data->bits_per_pixel != 32) bgr0 = false;
  }
  if (!bgr0) {
    result.error = "the X display " + shown + " does not use 32-bit pixels (depth " +
                   std::to_string(screen->root_depth) + ")";
    return result;
  }
  const Rect area = ChooseArea(config, screen->width_in_pixels, screen->height_in_pixels,
                               ReadMonitors(c, screen->root, cancel));
  // ChooseArea reports an empty area as width 0; stopping here keeps the buffers from being made
  // with no size.
  if (area.width == 0) {
    result.error = "the recording area lies outside the screen";
    return result;
  }
  auto capture = std::make_unique<XcbCapture>(std::move(connection), screen->root, area, shown, cancel);
  if (use_shm) {
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    if (shm != nullptr && shm->present) capture->UseShm();
  }
  capture->UsePlainBuffers();
  if (config.cursor) capture->UseCursor();
  result.capture = std::move(capture);
  return result;
}

}  // namespace kvrec
