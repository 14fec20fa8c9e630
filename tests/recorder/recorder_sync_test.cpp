// Picture and sound in step: the real KVAPI.dll and kvrecorder record the virtual X screen and
// the private sound server at 30 frames a second while kv_flash_tone flashes a square and plays a
// tone at the same instants, before and after a pause. In the movie every tone begins in the
// frame interval where its flash first shows: after the last picture without the flash, no later
// than the first one with it (so within one frame of that picture). Each export shows the flash
// in the same picture, or in the next one of its own steady frame grid, and plays the tone where
// the movie does.
//
// The room the checks leave, and why:
// - Pictures: the screen is copied at each tick, and a copy that begins late takes its own time,
//   so a picture's time is never after the moment it shows (the X server's copy itself takes
//   well under a millisecond).
// - Sound: each block is placed at the time the sound server says it was heard, which is exact
//   to within a block of the capture (10 ms, kSoundRoomMs), whatever the load.
// - The client: it reports when its tone is heard and when its flash was drawn; the checks take
//   the flash's time from the tone's by that difference, which is well under a millisecond on
//   an idle machine and larger when it was held up, and add the drawing's own uncertainty.
// - Exports: an export shows the movie's frames on a steady frame grid, so a flash moves at most
//   onto the next frame of that grid; a lossy codec blurs a tone's first milliseconds
//   (kExportSoundRoomMs).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "media_probe.h"
#include "player_client.h"
#include "recorder/result_codes.h"
#include "sound_recorder_fixture.h"
#include "sync_marks.h"

namespace rectest {
namespace {

using namespace std::chrono_literals;
using kvrec::kOk;

constexpr int kScreenWidth = 1280;  // the fixture's screen
constexpr int kScreenHeight = 720;
constexpr double kFrameMs = 1000.0 / 30;
constexpr double kSoundRoomMs = 10;
constexpr double kExportSoundRoomMs = 5;
constexpr int kBeforePause = 3;
constexpr int kAfterPause = 5;

// What kv_flash_tone reported for one flash, in milliseconds of the steady clock.
struct ClientFlash {
  double tone_ms = 0;
  double shown_ms = 0;
  double shown_within_ms = 0;  // the drawing happened within this of shown_ms
};

// kv_flash_tone as a separate process, a flash for each line written to it.
class FlashToneClient {
 public:
  ~FlashToneClient() { Finish(); }

  // Starts the client on the test's display and sound server; empty once it is ready.
  std::string Start() {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return "no pipe";
    const std::string program = BuiltProgram("kv_flash_tone");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl(program.c_str(), program.c_str(), "--sink", "speakers", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    const std::string ready = ReadLine();
    return ready == "ready" ? std::string() : "kv_flash_tone did not start: \"" + ready + "\"";
  }

  // One flash and its tone; false when the client did not report it.
  bool Flash(ClientFlash* flash) {
    std::fputs("flash\n", to_);
    std::fflush(to_);
    const std::string line = ReadLine();
    int n = 0;
    long long tone = 0;
    long long shown = 0;
    long long within = 0;
    if (std::sscanf(line.c_str(), "flash %d tone %lld shown %lld within %lld", &n, &tone, &shown, &within) != 4) {
      return false;
    }
    *flash = {static_cast<double>(tone) / 1e6, static_cast<double>(shown) / 1e6, static_cast<double>(within) / 1e6};
    return true;
  }

  // Ends the input and waits for the client; its exit status.
  int Finish() {
    if (pid_ <= 0) return -1;
    std::fclose(to_);
    std::fclose(from_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::string ReadLine() {
    char line[256] = "";
    if (std::fgets(line, sizeof line, from_) == nullptr) return {};
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

class RecorderSyncTest : public SoundRecorderTest {};

TEST_F(RecorderSyncTest, EachToneBeginsInTheFrameWhereItsFlashFirstShowsBeforeAndAfterAPause) {
  StartSoundServer();
  if (IsSkipped() || HasFatalFailure()) return;
  FlashToneClient client;
  ASSERT_EQ(client.Start(), "");
  const std::string movie = PathIn("sync.kvr");
  const std::string config = SystemSoundConfig({{"FPSGDI", "Float", "30"}});
  ASSERT_EQ(Start(movie, &config), kOk);
  std::vector<ClientFlash> flashes;
  auto flash_times = [&](int times) {
    for (int i = 0; i < times; ++i) {
      ClientFlash flash;
      ASSERT_TRUE(client.Flash(&flash));
      flashes.push_back(flash);
      std::this_thread::sleep_for(600ms);  // the flash and its tone are over
    }
  };
  std::this_thread::sleep_for(1s);
  flash_times(kBeforePause);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Pause(), kOk);
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(Resume(), kOk);
  // The first flash right after the resume: the sound's place after a pause is tested at once.
  // The flashes come about 705 ms apart, 5 ms more than a whole number of frames, so over five
  // of them the flash moves through most of a frame interval: a sound that is off by more than
  // the room shows in at least one of them, wherever the frames fall.
  flash_times(kAfterPause);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Stop(), kOk);
  EXPECT_EQ(client.Finish(), 0);

  const SyncMarks recorded = ReadSyncMarks(movie, kScreenWidth, kScreenHeight);
  ASSERT_EQ(recorded.error, "");
  ASSERT_EQ(recorded.flash_frames.size(), flashes.size());
  ASSERT_EQ(recorded.tones_ms.size(), flashes.size());
  for (size_t i = 0; i < flashes.size(); ++i) {
    SCOPED_TRACE("flash " + std::to_string(i + 1) + (i < kBeforePause ? " before the pause" : " after the pause"));
    const size_t first = recorded.flash_frames[i];
    ASSERT_GT(first, 0u);
    // The tone is heard when the flash is drawn, give or take what the client measured, so it
    // begins after the last picture without the flash and no later than the first with it.
    const double tone = recorded.tones_ms[i] + (flashes[i].shown_ms - flashes[i].tone_ms);
    const double room = kSoundRoomMs + flashes[i].shown_within_ms;
    std::printf("movie, flash %zu: first picture %.0f ms, the one before %.0f ms, tone %.1f ms "
                "(the client drew the flash %.2f +- %.2f ms after the tone)\n",
                i + 1, recorded.frames_ms[first], recorded.frames_ms[first - 1], recorded.tones_ms[i],
                flashes[i].shown_ms - flashes[i].tone_ms, flashes[i].shown_within_ms);
    EXPECT_GE(tone, recorded.frames_ms[first - 1] - room);
    EXPECT_LE(tone, recorded.frames_ms[first] + room);
  }

  // The exports show each flash in the movie's frame, or on the next frame of their own steady
  // grid, and play each tone where the movie does.
  playertest::PlayerClient player;
  ASSERT_TRUE(player.ok());
  ASSERT_EQ(player.Start(), 0);
  ASSERT_EQ(player.Open(movie), 0);
  ASSERT_EQ(player.ExportAVI(PathIn("sync.avi")), 0);
  ASSERT_EQ(player.ExportWMV(PathIn("sync.wmv")), 0);
  ASSERT_EQ(player.ExportFlash(PathIn("sync.swf")), 0);
  ASSERT_TRUE(playertest::InflateSwf(PathIn("sync.swf"), PathIn("sync.swf")));
  for (const char* name : {"sync.avi", "sync.wmv", "sync.swf"}) {
    SCOPED_TRACE(name);
    const SyncMarks exported = ReadSyncMarks(PathIn(name), kScreenWidth, kScreenHeight);
    ASSERT_EQ(exported.error, "");
    ASSERT_EQ(exported.flash_frames.size(), flashes.size());
    ASSERT_EQ(exported.tones_ms.size(), flashes.size());
    for (size_t i = 0; i < flashes.size(); ++i) {
      SCOPED_TRACE("flash " + std::to_string(i + 1));
      std::printf("%s, flash %zu: first picture %.1f ms, tone %.1f ms\n", name, i + 1, exported.FlashMs(i),
                  exported.tones_ms[i]);
      EXPECT_GE(exported.FlashMs(i), recorded.FlashMs(i) - 1);  // the movie's times are whole milliseconds
      EXPECT_LE(exported.FlashMs(i), recorded.FlashMs(i) + kFrameMs + 1);
      EXPECT_NEAR(exported.tones_ms[i], recorded.tones_ms[i], kExportSoundRoomMs);
    }
  }
}

}  // namespace
}  // namespace rectest
