// kv_flash_tone: a client of the X display and of the sound server that shows a white flash and
// plays a short tone at the same instant, so that a recording of both can be checked for sync.
//
// The flash is a square near the bottom right corner of the screen (flash_square.h), black
// between flashes, white for 200 ms. The tone is a 1 kHz sine (amplitude 0.5) of 100 ms, played into
// the sound server that PULSE_SERVER names (else the user's), into its default output or the one
// --sink names. The client plays silence without a break between tones, so the output never
// sleeps and the tone's start is known in advance: right after the latest write, the latency of
// the stream tells when the next sample written will be heard. The tone is written there, and
// the flash is drawn when that moment comes.
//
// A flash comes for each line "flash" on standard input, or every --every milliseconds, --count
// times, without input. For each flash one line is printed once the flash is on the screen:
//   flash <n> tone <ns> shown <ns> within <ns>
// all in steady-clock nanoseconds: when the tone's first sample is heard (as the server tells
// it, checked again once the tone's first piece is written), and the middle of the window in
// which the X server drew the flash (from sending the drawing to its confirmation), with half
// that window.
// "ready" comes first, once the square and the silence are running. Ends at the end of the
// input (or after the last flash of --count), after the last tone has been heard.
#include <pulse/error.h>
#include <pulse/simple.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flash_square.h"

namespace {

constexpr int kRate = 48000;
constexpr int kChunkFrames = kRate / 200;  // 5 ms of silence per write
constexpr int kToneMs = 100;
constexpr double kToneHertz = 1000;
constexpr int kFlashMs = 200;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Options {
  std::string sink;  // empty: the server's default output
  int every_ms = 0;  // 0: a flash for each line of input
  int count = 0;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    if (arg == "--sink") {
      options->sink = argv[++i];
    } else if (arg == "--every") {
      options->every_ms = std::atoi(argv[++i]);
    } else if (arg == "--count") {
      options->count = std::atoi(argv[++i]);
    } else {
      return false;
    }
  }
  return options->every_ms >= 0 && options->count >= 0 && (options->every_ms == 0) == (options->count == 0);
}

// The sound side: a playback stream kept busy with silence by a thread of its own; Play() has the
// thread write a tone next and returns when its first sample will be heard.
class TonePlayer {
 public:
  ~TonePlayer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
    if (stream_ != nullptr) pa_simple_free(stream_);
  }

  // Empty on success, else why not.
  std::string Open(const std::string& sink) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
    // 50 ms in the server: enough that a client that is late by a few tens of milliseconds on a
    // busy machine still finds sound waiting there, short enough that a tone is heard soon.
    pa_buffer_attr attr{};
    attr.maxlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(kRate / 20 * sizeof(float));
    int error = 0;
    stream_ = pa_simple_new(nullptr, "kv_flash_tone", PA_STREAM_PLAYBACK, sink.empty() ? nullptr : sink.c_str(),
                            "flash tone", &spec, nullptr, &attr, &error);
    if (stream_ == nullptr) return std::string("cannot play into the sound server: ") + pa_strerror(error);
    tone_.resize(static_cast<size_t>(kRate) * kToneMs / 1000);
    for (size_t i = 0; i < tone_.size(); ++i) {
      tone_[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * kToneHertz * static_cast<double>(i) / kRate));
    }
    // The output is running once the first writes have gone through.
    const std::vector<float> silence(kChunkFrames * 4, 0.0f);
    if (pa_simple_write(stream_, silence.data(), silence.size() * sizeof(float), &error) < 0) {
      return std::string("cannot play into the sound server: ") + pa_strerror(error);
    }
    thread_ = std::thread([this] { Run(); });
    return {};
  }

  // Has the tone written next and returns the steady time at which its first sample will be
  // heard; nothing when the stream failed.
  std::optional<int64_t> Play() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++requested_;
    heard_ = std::nullopt;
    changed_.wait(lock, [&] { return heard_.has_value() || failed_; });
    return heard_;
  }

  // The tone's start as the stream tells it once the tone's first piece is written: the same as
  // Play's unless the stream ran dry in between.
  std::optional<int64_t> Confirmed() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return confirmed_.has_value() || failed_; });
    return confirmed_;
  }

  // Waits until everything written has been heard.
  void Drain() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
    int error = 0;
    pa_simple_drain(stream_, &error);
  }

 private:
  // The steady time at which the next sample written will be heard.
  std::optional<int64_t> NextHeard() {
    int error = 0;
    const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
    if (latency == static_cast<pa_usec_t>(-1)) return std::nullopt;
    return SteadyNs() + static_cast<int64_t>(latency) * 1000;
  }

  void Fail() {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    changed_.notify_all();
  }

  void Run() {
    const std::vector<float> silence(kChunkFrames, 0.0f);
    int error = 0;
    int played = 0;
    for (;;) {
      bool tone = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
        tone = played < requested_;
      }
      if (!tone) {
        if (pa_simple_write(stream_, silence.data(), silence.size() * sizeof(float), &error) < 0) return Fail();
        continue;
      }
      // The latency is read right before the tone is written: nothing can be heard in between.
      const std::optional<int64_t> heard = NextHeard();
      if (!heard) return Fail();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        heard_ = heard;
        confirmed_ = std::nullopt;
        changed_.notify_all();
      }
      // Its first piece alone, then the latency again: the start the stream tells once the tone
      // is in it. (Read after the whole tone, it would move with a gap that a client held up on
      // a busy machine leaves in the tone's middle.)
      if (pa_simple_write(stream_, tone_.data(), kChunkFrames * sizeof(float), &error) < 0) return Fail();
      const std::optional<int64_t> after = NextHeard();
      if (!after) return Fail();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        confirmed_ = *after - static_cast<int64_t>(kChunkFrames) * 1000000000 / kRate;
        changed_.notify_all();
      }
      if (pa_simple_write(stream_, tone_.data() + kChunkFrames, (tone_.size() - kChunkFrames) * sizeof(float),
                          &error) < 0) {
        return Fail();
      }
      ++played;
    }
  }

  pa_simple* stream_ = nullptr;
  std::vector<float> tone_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int requested_ = 0;
  bool stop_ = false;
  bool failed_ = false;
  std::optional<int64_t> heard_;
  std::optional<int64_t> confirmed_;
};

// The picture side: an override-redirect window with the square.
class FlashSquare {
 public:
  ~FlashSquare() {
    if (c_ != nullptr) xcb_disconnect(c_);
  }

  std::string Open() {
    int screen_number = 0;
    c_ = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c_)) return "cannot connect to the display";
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
    const xcb_screen_t* screen = it.data;
    const rectest::SquareArea area = rectest::FlashSquareOn(screen->width_in_pixels, screen->height_in_pixels);
    side_ = static_cast<uint16_t>(area.side);
    window_ = xcb_generate_id(c_);
    const uint32_t values[] = {0x000000, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<int16_t>(area.x),
                      static_cast<int16_t>(area.y), side_, side_, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, window_);
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, window_, 0, nullptr);
    Draw(0x000000);
    return xcb_connection_has_error(c_) ? "the display closed the connection" : "";
  }

  // Fills the square and returns once the X server has drawn it: the window in which that
  // happened, [sent, confirmed].
  std::pair<int64_t, int64_t> Draw(uint32_t rgb) {
    xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t r{0, 0, side_, side_};
    xcb_poly_fill_rectangle(c_, window_, gc_, 1, &r);
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(c_);
    const int64_t sent = SteadyNs();
    xcb_flush(c_);
    free(xcb_get_input_focus_reply(c_, cookie, nullptr));
    return {sent, SteadyNs()};
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_gcontext_t gc_ = 0;
  uint16_t side_ = 0;
};

// Waits until the steady time `at_ns`: asleep until the last millisecond, then watching the clock,
// since a sleep may overrun by a scheduler tick.
void WaitUntil(int64_t at_ns) {
  const int64_t sleep_until = at_ns - 1000000;
  if (SteadyNs() < sleep_until) {
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(sleep_until)));
  }
  while (SteadyNs() < at_ns) {
  }
}

// One flash and its tone; false when the sound stream failed.
bool Flash(int n, TonePlayer& player, FlashSquare& square) {
  const std::optional<int64_t> heard = player.Play();
  if (!heard) return false;
  WaitUntil(*heard);
  const auto [sent, confirmed] = square.Draw(0xFFFFFF);
  const std::optional<int64_t> tone = player.Confirmed();
  if (!tone) return false;
  std::printf("flash %d tone %lld shown %lld within %lld\n", n, static_cast<long long>(*tone),
              static_cast<long long>((sent + confirmed) / 2), static_cast<long long>((confirmed - sent) / 2));
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(kFlashMs));
  square.Draw(0x000000);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: kv_flash_tone [--sink NAME] [--every MS --count N]\n");
    return 2;
  }
  FlashSquare square;
  std::string error = square.Open();
  TonePlayer player;
  if (error.empty()) error = player.Open(options.sink);
  if (!error.empty()) {
    std::fprintf(stderr, "kv_flash_tone: %s\n", error.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  bool played = true;
  if (options.every_ms > 0) {
    int64_t next = SteadyNs();
    for (int n = 1; played && n <= options.count; ++n) {
      next += static_cast<int64_t>(options.every_ms) * 1000000;
      std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(next)));
      played = Flash(n, player, square);
    }
  } else {
    int n = 0;
    for (std::string line; played && std::getline(std::cin, line);) {
      if (line == "flash") played = Flash(++n, player, square);
    }
  }
  player.Drain();
  if (!played) {
    std::fprintf(stderr, "kv_flash_tone: the sound stream failed\n");
    return 1;
  }
  return 0;
}
