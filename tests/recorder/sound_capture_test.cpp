// Sound capture against a private sound server with null outputs: a tone played into an output
// is heard from its monitor at the recording time it was played, a microphone (an input made
// from a second output's monitor) mixes with the computer's sound, a pause cuts the sound out,
// and missing servers and devices are reasons, not failures of the recording.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>

#include "recorder/sound/sound_capture.h"
#include "recorder/sound/sound_track.h"
#include "sound_server.h"
#include "support/temp_env.h"

namespace {

using kvrec::kSoundChannels;
using kvrec::kSoundRate;
using kvrec::SoundBlock;
using kvrec::SoundCapture;
using kvrec::SoundCaptureOptions;
using kvrec::SoundSourceChoice;
using rectest::PlayTone;
using rectest::SteadyNs;

// A recording clock of the test: steady time since its start, scaled by `rate` (a sound card
// whose clock runs slow against it), with pauses that it remembers, so it can tell whether an
// instant in the past lay in one.
class TestClock {
 public:
  explicit TestClock(double rate = 1.0) : rate_(rate), start_(SteadyNs()) {}

  std::optional<int64_t> At(int64_t steady_ns) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t paused = 0;
    for (const auto& [from, to] : pauses_) {
      if (steady_ns < from) continue;
      if (to < 0 || steady_ns < to) return std::nullopt;
      paused += to - from;
    }
    const int64_t running = steady_ns - start_ - paused;
    if (running < 0) return std::nullopt;
    return static_cast<int64_t>(static_cast<double>(running) * rate_);
  }
  kvrec::RecordingTimeSource Source() const {
    return [this](int64_t ago_ns) { return At(SteadyNs() - ago_ns); };
  }
  void Pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    pauses_.push_back({SteadyNs(), -1});
  }
  void Resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    pauses_.back().second = SteadyNs();
  }

 private:
  double rate_;
  int64_t start_;
  mutable std::mutex mutex_;
  std::vector<std::pair<int64_t, int64_t>> pauses_;
};

// The power of `hertz` in frames [from, from + count) of the left channel (Goertzel).
double Power(const SoundBlock& track, int64_t from, int64_t count, double hertz) {
  const double k = 2 * std::cos(2 * M_PI * hertz / kSoundRate);
  double s1 = 0;
  double s2 = 0;
  for (int64_t i = from; i < from + count && i < track.Frames(); ++i) {
    const double s0 = track.samples[static_cast<size_t>(i * kSoundChannels)] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / static_cast<double>(count * count);
}

// The first frame at or after `from` louder than a quiet sound; -1 when there is none.
int64_t Onset(const SoundBlock& track, int64_t from = 0) {
  for (int64_t i = std::max<int64_t>(from, 0); i < track.Frames(); ++i) {
    if (std::fabs(track.samples[static_cast<size_t>(i * kSoundChannels)]) > 0.1f) return i;
  }
  return -1;
}

class SoundCaptureTest : public testsupport::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    if (!rectest::SoundDaemonInstalled()) GTEST_SKIP() << "pulseaudio is not installed: sound capture is not tested";
    const std::string error = server_.Start(Root(), {
                                                        "load-module module-null-sink sink_name=speakers",
                                                        "load-module module-null-sink sink_name=micsink",
                                                        "load-module module-remap-source source_name=mic "
                                                        "master=micsink.monitor",
                                                        "set-default-sink speakers",
                                                        "set-default-source mic",
                                                    });
    ASSERT_EQ(error, "");
    ASSERT_EQ(server_.KeepAwake({"speakers", "micsink"}), "");
  }

  SoundCaptureOptions Options(std::vector<SoundSourceChoice> sources, const TestClock& clock) {
    SoundCaptureOptions options;
    options.server = server_.Address();
    options.sources = std::move(sources);
    options.clock = clock.Source();
    return options;
  }

  // Records while `play` runs, then for `after_ms` more; the whole track, checked contiguous.
  static SoundBlock Record(SoundCapture& capture, const TestClock& clock, const std::function<void()>& play,
                           int after_ms = 200) {
    SoundBlock track;
    std::atomic<bool> done{false};
    std::thread player([&] {
      play();
      std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
      done = true;
    });
    auto append = [&](const SoundBlock& block) {
      if (block.samples.empty()) return;
      if (track.samples.empty()) track.position = block.position;
      EXPECT_EQ(block.position, track.End()) << "the capture's sound is not contiguous";
      track.samples.insert(track.samples.end(), block.samples.begin(), block.samples.end());
    };
    while (!done) {
      append(capture.Take());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    player.join();
    append(capture.Finish(clock.At(SteadyNs()).value_or(0)));
    return track;
  }

  rectest::SoundServer server_;
};

constexpr SoundSourceChoice kComputerSound{SoundSourceChoice::Kind::kOutputMonitor, {}};

// Within one frame at 30 frames a second, the movie's goal for sound against picture.
constexpr int64_t kToleranceFrames = kSoundRate / 30;

TEST_F(SoundCaptureTest, HearsTheComputersSoundWhenItWasPlayed) {
  struct Case {
    const char* what;
    double clock_rate;
    int lead_ms;
  };
  // A recording clock 0.4 % fast is ten times the drift of a poor sound card: only the drift
  // correction keeps a tone played after 3 s within a frame of its time.
  const Case cases[] = {{"clocks agree", 1.0, 300}, {"the sound card is slow", 1.004, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestClock clock(c.clock_rate);
    auto opened = SoundCapture::Open(Options({kComputerSound}, clock));
    ASSERT_NE(opened.capture, nullptr) << opened.error;
    EXPECT_EQ(opened.capture->Describe(), "the computer's sound (speakers.monitor)");
    int64_t onset_ns = 0;
    const SoundBlock track = Record(*opened.capture, clock, [&] {
      const auto played = PlayTone(server_.Address(), "speakers", 1000, c.lead_ms, 300);
      ASSERT_EQ(played.error, "");
      onset_ns = played.onset_ns;
    });
    const int64_t onset = Onset(track);
    ASSERT_GE(onset, 0) << "the tone was not heard";
    const int64_t expected = kvrec::FramesOfNs(clock.At(onset_ns).value());
    EXPECT_NEAR(static_cast<double>(track.position + onset), static_cast<double>(expected), kToleranceFrames)
        << "the tone came " << (track.position + onset - expected) * 1000 / kSoundRate << " ms off";
    const int64_t window = kSoundRate / 10;
    EXPECT_GT(Power(track, onset + 480, window, 1000), 100 * Power(track, onset + 480, window, 440));
    if (c.clock_rate != 1.0) {
      EXPECT_GT(opened.capture->Stats().at(0).stretched_frames, 0);
    }
  }
}

TEST_F(SoundCaptureTest, MixesTheMicrophoneWithTheComputersSound) {
  TestClock clock;
  auto opened =
      SoundCapture::Open(Options({kComputerSound, {SoundSourceChoice::Kind::kInput, "mic"}}, clock));
  ASSERT_NE(opened.capture, nullptr) << opened.error;
  EXPECT_EQ(opened.capture->Describe(), "the computer's sound (speakers.monitor) and the input mic, mixed");
  const SoundBlock track = Record(*opened.capture, clock, [&] {
    std::thread mic([&] { EXPECT_EQ(PlayTone(server_.Address(), "micsink", 440, 300, 400).error, ""); });
    EXPECT_EQ(PlayTone(server_.Address(), "speakers", 1000, 300, 400).error, "");
    mic.join();
  });
  const int64_t onset = Onset(track);
  ASSERT_GE(onset, 0) << "no tone was heard";
  // Both tones, each far above what a single one leaks into the other's frequency.
  const int64_t from = onset + kSoundRate / 10;
  const int64_t window = kSoundRate / 10;
  const double quiet = Power(track, from, window, 700);
  EXPECT_GT(Power(track, from, window, 1000), 100 * quiet);
  EXPECT_GT(Power(track, from, window, 440), 100 * quiet);
}

TEST_F(SoundCaptureTest, APauseCutsTheSoundOut) {
  TestClock clock;
  auto opened = SoundCapture::Open(Options({kComputerSound}, clock));
  ASSERT_NE(opened.capture, nullptr) << opened.error;
  int64_t second_onset_ns = 0;
  const SoundBlock track = Record(*opened.capture, clock, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    clock.Pause();
    // Played and over while the recording is paused.
    EXPECT_EQ(PlayTone(server_.Address(), "speakers", 1000, 100, 300).error, "");
    clock.Resume();
    const auto played = PlayTone(server_.Address(), "speakers", 440, 300, 300);
    EXPECT_EQ(played.error, "");
    second_onset_ns = played.onset_ns;
  });
  const int64_t onset = Onset(track);
  ASSERT_GE(onset, 0) << "the tone after the pause was not heard";
  const int64_t expected = kvrec::FramesOfNs(clock.At(second_onset_ns).value());
  EXPECT_NEAR(static_cast<double>(track.position + onset), static_cast<double>(expected), kToleranceFrames);
  const int64_t window = kSoundRate / 10;
  EXPECT_GT(Power(track, onset + 480, window, 440), 100 * Power(track, onset + 480, window, 1000))
      << "the first sound heard is the one played during the pause";
}

TEST_F(SoundCaptureTest, MissingDevicesAndServersAreReasons) {
  TestClock clock;
  const SoundSourceChoice missing_mic{SoundSourceChoice::Kind::kInput, "no such mic"};

  auto alone = SoundCapture::Open(Options({missing_mic}, clock));
  EXPECT_EQ(alone.capture, nullptr);
  EXPECT_EQ(alone.error, "there is no sound input named \"no such mic\"");

  // A mix that loses its microphone still records the computer's sound.
  auto mix = SoundCapture::Open(Options({kComputerSound, missing_mic}, clock));
  ASSERT_NE(mix.capture, nullptr) << mix.error;
  EXPECT_EQ(mix.notes, std::vector<std::string>{"there is no sound input named \"no such mic\""});

  // The default input is the output's monitor when a machine has no microphone: recorded once.
  SoundCaptureOptions doubled = Options({kComputerSound, {SoundSourceChoice::Kind::kInput, "speakers.monitor"}}, clock);
  auto once = SoundCapture::Open(doubled);
  ASSERT_NE(once.capture, nullptr) << once.error;
  EXPECT_EQ(once.capture->Describe(), "the computer's sound (speakers.monitor)");
  EXPECT_EQ(once.notes.size(), 1u);

  SoundCaptureOptions nowhere = Options({kComputerSound}, clock);
  nowhere.server = "unix:" + PathIn("nothing/native");
  auto none = SoundCapture::Open(nowhere);
  EXPECT_EQ(none.capture, nullptr);
  EXPECT_EQ(none.error.rfind("no sound server: ", 0), 0u) << none.error;
}

TEST_F(SoundCaptureTest, AServerThatGoesAwayIsAReasonAndTheSoundEnds) {
  TestClock clock;
  auto opened = SoundCapture::Open(Options({kComputerSound}, clock));
  ASSERT_NE(opened.capture, nullptr) << opened.error;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  server_.Stop();
  std::string problem;
  for (int i = 0; i < 500 && problem.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    problem = opened.capture->Problem();
  }
  EXPECT_NE(problem, "") << "the capture did not notice";
  EXPECT_EQ(opened.capture->Problem(), "") << "a reason is given once";
  // What came before is kept, and the end does not wait for sound that cannot come.
  const SoundBlock rest = opened.capture->Finish(clock.At(SteadyNs()).value(), 100);
  EXPECT_GT(rest.Frames(), kSoundRate / 10);
}

// The track the recording writes: packets of recording time from where the sound started to
// the stop, without gaps; sound off or nowhere to record from is a reason, not a track.
TEST_F(SoundCaptureTest, TheTrackRunsToTheStop) {
  TestClock clock;
  kvrec::SoundSettings settings;
  settings.system_sound = true;
  auto opened = kvrec::SoundTrack::Open(settings, server_.Address(), clock.Source());
  ASSERT_NE(opened.track, nullptr) << opened.reason;
  std::vector<std::pair<int64_t, int64_t>> times;
  const kvrec::SoundEncoder::Sink keep = [&](AVPacket* p) {
    if (p->size > 0) times.emplace_back(p->pts, p->duration);
    return std::string();
  };
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(opened.track->Pump(keep), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const int64_t stop_ns = clock.At(SteadyNs()).value();
  ASSERT_EQ(opened.track->Finish(stop_ns, keep), "");
  ASSERT_FALSE(times.empty());
  // The first block is placed where the clock says it was heard; a loaded machine may start
  // the stream a little late, a fault would start it much later.
  EXPECT_LT(times.front().first, kSoundRate / 2) << "the sound started late";
  for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i].first, times[i - 1].first + times[i - 1].second);
  EXPECT_NEAR(static_cast<double>(times.back().first + times.back().second),
              static_cast<double>(kvrec::FramesOfNs(stop_ns)), kToleranceFrames);

  settings.enabled = false;
  auto off = kvrec::SoundTrack::Open(settings, server_.Address(), clock.Source());
  EXPECT_EQ(off.track, nullptr);
  EXPECT_EQ(off.reason, "");
  settings.enabled = true;
  auto nowhere = kvrec::SoundTrack::Open(settings, "unix:" + PathIn("nothing/native"), clock.Source());
  EXPECT_EQ(nowhere.track, nullptr);
  EXPECT_NE(nowhere.reason, "");
}

}  // namespace
