// The recording's clock against a fake time source (pauses, resumes, late and early captures),
// and the capture factory's choice of a screen source.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/capture_factory.h"
#include "recorder/recording_clock.h"

namespace {

using namespace kvrec;

constexpr int64_t kMs = 1000000;

// A clock whose steady time moves only when the test says so.
struct FakeTime {
  int64_t now_ns = 5000 * kMs;  // any origin: recording time does not depend on it
  RecordingClock::TimeSource Source() {
    return [this] { return now_ns; };
  }
};

TEST(RecordingClockTest, StampsFollowSteadyTimeWithPausesTakenOut) {
  // One recording at 10 frames a second (a gap of 100 ms), step by step: each capture reads the
  // pause mark, is stamped and kept, unless a pause or resume comes at that step.
  enum class Step { kCapture, kPause, kResume };
  struct Case {
    Step step;
    int64_t at_ms;     // steady time since the start
    int64_t expected;  // the stamp
    const char* why;
  } cases[] = {
      {Step::kCapture, 0, 0, "the first capture is time 0"},
      {Step::kCapture, 100, 100, "then steady time"},
      {Step::kCapture, 250, 250, "a late capture keeps its own time"},
      {Step::kCapture, 250, 251, "never the same time twice"},
      {Step::kPause, 300, 0, ""},
      {Step::kResume, 9300, 0, ""},
      {Step::kCapture, 9400, 351, "after a pause: one gap after the last time kept"},
      {Step::kCapture, 9500, 451, "then steady time again from the resume"},
      {Step::kPause, 9510, 0, ""},
      {Step::kResume, 9520, 0, "a pause shorter than a frame"},
      {Step::kCapture, 9600, 551, "is still one jump"},
  };
  FakeTime time;
  const int64_t start = time.now_ns;
  RecordingClock clock(100, time.Source());
  clock.Begin();
  EXPECT_EQ(clock.ElapsedMs(time.now_ns), -1);
  for (const Case& c : cases) {
    time.now_ns = start + c.at_ms * kMs;
    if (c.step == Step::kPause) {
      clock.Pause();
      EXPECT_TRUE(clock.Paused());
      continue;
    }
    if (c.step == Step::kResume) {
      clock.Resume();
      EXPECT_FALSE(clock.Paused());
      continue;
    }
    const int64_t stamp = clock.Stamp(clock.NowNs(), clock.PauseMark());
    EXPECT_EQ(stamp, c.expected) << c.why << " (at " << c.at_ms << " ms)";
    clock.Keep(stamp);
    EXPECT_EQ(clock.LastKept(), stamp);
  }
  // A second stream reads the same timeline: 30 ms after the last picture's steady time.
  EXPECT_EQ(clock.ElapsedMs(time.now_ns + 30 * kMs), 551 + 30);
}

TEST(RecordingClockTest, APauseDuringACaptureBelongsAfterIt) {
  FakeTime time;
  RecordingClock clock(40, time.Source());
  clock.Pause();  // while the recording was starting: no jump
  clock.Resume();
  clock.Begin();
  clock.Keep(clock.Stamp(time.now_ns, clock.PauseMark()));

  time.now_ns += 40 * kMs;
  const uint32_t mark = clock.PauseMark();  // read before the screen is copied
  clock.Pause();                            // comes while it is copied
  clock.Resume();
  const int64_t during = clock.Stamp(time.now_ns, mark);
  EXPECT_EQ(during, 40);
  clock.Keep(during);

  time.now_ns += 2000 * kMs;
  EXPECT_EQ(clock.Stamp(time.now_ns, clock.PauseMark()), 80) << "the next capture makes the jump";
}

TEST(RecordingClockTest, TheSteadySourceNeverGoesBack) {
  int64_t last = RecordingClock::SteadyNowNs();
  for (int i = 0; i < 1000; ++i) {
    const int64_t now = RecordingClock::SteadyNowNs();
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST(CaptureFactoryTest, TheFirstBackendThatServesTheSessionIsOpened) {
  std::vector<std::string> opened;
  auto backend = [&](const std::string& name, const std::string& serves_display) {
    return CaptureBackend{name, [serves_display](const CaptureTarget& t) { return t.display == serves_display; },
                          [&opened, name](const CaptureTarget&, const RecorderConfig&, const std::atomic<bool>*) {
                            opened.push_back(name);
                            return CaptureOpenResult{nullptr, name + " opened"};
                          }};
  };
  const std::vector<CaptureBackend> backends = {backend("portal", "wayland-0"), backend("x11", ":1"),
                                                backend("other x11", ":1")};
  const RecorderConfig config;
  const std::atomic<bool> cancel{false};
  struct Case {
    std::string display;
    std::string error;
  } cases[] = {
      {"wayland-0", "portal opened"},
      {":1", "x11 opened"},
      {":2", "no screen source serves this session"},
  };
  for (const Case& c : cases) {
    const CaptureOpenResult result = OpenCapture(backends, {c.display, true}, config, &cancel);
    EXPECT_EQ(result.error, c.error) << c.display;
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"portal", "x11"}));
  // This build's table ends in a backend that serves every session.
  ASSERT_FALSE(CaptureBackends().empty());
  EXPECT_TRUE(CaptureBackends().back().serves({"", true}));
}

}  // namespace
