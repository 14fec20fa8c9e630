// Exports cut into parts encoded side by side: where the parts fall, and that the joined file is
// the one movie (every frame, in order, at continuous times, with its key frames and its sound
// whole), and that a part that fails leaves no file behind.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_probe.h"
#include "player/exporter.h"
#include "player/parallel_export.h"
#include "player/part_plan.h"
#include "player_fixture.h"
#include "support/file_util.h"
#include "support/run_process.h"

namespace playertest {
namespace {

using player::Part;

struct PlanCase {
  const char* what;
  std::vector<int64_t> key_ms;  // the movie's key frames; the first is its first picture
  int64_t last_ms;
  int key_interval;
  int workers;
  int64_t longest_part;
  std::vector<Part> parts;      // {first frame, end frame, seek ms}
};

bool operator==(const Part& a, const Part& b) {
  return a.first_frame == b.first_frame && a.end_frame == b.end_frame && a.seek_ms == b.seek_ms;
}

TEST(PartPlanTest, PartsStartAtOutputKeyFramesNearAMovieKeyFrame) {
  // A movie at 10 frames per second exported at 10: output frame k is movie time 1000 + 100 k.
  const PlanCase cases[] = {
      {"two cores, key frames every 5 s", {1000, 6000, 11000}, 10900, 26, 2, 300,
       {{0, 52, 1000}, {52, 100, 6000}}},
      {"no key frame after the first: the second part reads from the start, the rest stays one part",
       {1000}, 10900, 10, 4, 300, {{0, 30, 1000}, {30, 100, 1000}}},
      {"a boundary too far from its key frame moves to the first output key frame after the next",
       {1000, 9000}, 10900, 10, 4, 300, {{0, 30, 1000}, {30, 80, 1000}, {80, 100, 9000}}},
      {"parts are cut to the longest length, a whole number of key-frame intervals",
       {1000, 3000, 5000, 7000, 9000}, 10900, 12, 2, 30,
       {{0, 24, 1000}, {24, 48, 3000}, {48, 72, 5000}, {72, 96, 7000}, {96, 100, 9000}}},
      {"shorter than a key-frame interval: one part", {1000}, 1500, 26, 2, 300, {{0, 6, 1000}}},
      {"one worker: one part", {1000, 2000}, 10900, 5, 1, 300, {{0, 100, 1000}}},
      {"the boundary nearest the middle: 200 frames at 30 give 90 / 110, not 120 / 80",
       {1000, 9000, 17000}, 20900, 30, 2, 300, {{0, 90, 1000}, {90, 200, 9000}}},
      {"three cores share 100 frames at 10 as 30 / 40 / 30", {1000, 4000, 7000}, 10900, 10, 3, 300,
       {{0, 30, 1000}, {30, 70, 4000}, {70, 100, 7000}}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.what);
    player::MovieTimes times;
    times.first_ms = c.key_ms.front();
    times.last_ms = c.last_ms;
    times.key_ms = c.key_ms;
    const player::OutputClock clock{100, 100};
    const int64_t frames = player::OutputFrameCount(times, clock);
    const std::vector<Part> parts =
        player::PlanParts(times, clock, frames, c.key_interval, c.workers, c.longest_part);
    ASSERT_EQ(parts.size(), c.parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_TRUE(parts[i] == c.parts[i]) << "part " << i << ": " << parts[i].first_frame << "-"
                                          << parts[i].end_frame << " from " << parts[i].seek_ms;
    }
  }
}

TEST(PartPlanTest, FrameCountFollowsTheOutputRate) {
  player::MovieTimes times;
  times.first_ms = 500;
  times.last_ms = 2400;  // the last picture lasts one capture interval: the movie ends at 2500
  times.key_ms = {500};
  EXPECT_EQ(player::OutputFrameCount(times, {100, 100}), 20);
  EXPECT_EQ(player::OutputFrameCount(times, {200, 100}), 10);
  EXPECT_EQ(player::OutputFrameCount(times, {1000.0 / 30, 100}), 60);
  EXPECT_EQ(player::OutputFrameCount(times, {300, 100}), 7);  // 500 + 6 * 300 = 2300 < 2500
}

TEST(PartPlanTest, WorkersAreTheCoresTheProcessMayRunOn) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  unsetenv("KV_PLAYER_EXPORT_THREADS");
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int workers = player::ExportWorkers({});
  setenv("KV_PLAYER_EXPORT_THREADS", "3", 1);
  const int from_environment = player::ExportWorkers({});
  unsetenv("KV_PLAYER_EXPORT_THREADS");
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(workers, 1);  // one core usable: the export goes in one piece
  EXPECT_EQ(from_environment, 3);
  player::PartOptions five;
  five.workers = 5;
  EXPECT_EQ(player::ExportWorkers(five), 5);
}

// The sound of a file, decoded to 8 kHz mono 16-bit samples.
std::string DecodedSound(const std::string& path) {
  return testsupport::RunProcess("/usr/bin/ffmpeg", {"ffmpeg", "-v", "error", "-i", path, "-map",
                                                     "0:a:0", "-f", "s16le", "-ac", "1", "-ar",
                                                     "8000", "-"})
      .out;
}

struct JoinCase {
  const char* name;
  player::ExportKind kind;
  std::vector<Setting> settings;
  const char* extension;
  int key_interval;  // of the output
  int movie_key_interval;  // written frames between the movie's key frames; 0: only the first
  bool same_bytes;   // the encoder keeps no state across key frames: the file is the same
  std::size_t parts; // parts at least
};

class PartedExportTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    // The one-piece exports decode on one thread: libav's own decoder threads are not what
    // this suite checks, and ThreadSanitizer cannot see their synchronisation.
    setenv("KV_PLAYER_DECODER_THREADS", "1", 1);
  }
  void TearDown() override {
    unsetenv("KV_PLAYER_DECODER_THREADS");
    PlayerTest::TearDown();
  }

  player::Status Export(const JoinCase& c, const std::string& movie, const std::string& out,
                        const player::PartOptions& options) {
    const std::string config = c.settings.empty() ? "" : MakeConfig(c.settings);
    return player::ExportMovie(c.kind, movie, out, config, options);
  }
};

TEST_F(PartedExportTest, PartsJoinIntoOneMovie) {
  const std::vector<Setting> avi_every_5 = {{"VideoCodecKeyFrameRate", "Integer", "5"}};
  const JoinCase cases[] = {
      {"AVI, Microsoft Video 1", player::ExportKind::kAvi, avi_every_5, "avi", 5, 10, true, 6},
      // Without a later key frame the second part decodes from the start and the rest is one
      // long part.
      {"AVI, movie with one key frame", player::ExportKind::kAvi, avi_every_5, "avi", 5, 0, true, 2},
      {"WMV8", player::ExportKind::kWmv, {}, "wmv", 12, 10, false, 5},
      {"SWF, Sorenson", player::ExportKind::kFlash,
       {{"FLVKeyframes", "Integer", "5"},
        {"MXCompression", "Boolean", "false"},
        {"ScaleToPercents", "Boolean", "true"}},
       "swf", 5, 10, false, 6},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestMovie movie;
    movie.frames = 64;
    for (int i = 0; i < movie.frames; ++i) {
      if (i % 10 >= 6) movie.left_out.insert(i);
    }
    movie.sound = true;
    movie.beep_from = 41;  // in the fifth part
    movie.key_interval = c.movie_key_interval;
    const std::string path = MakeMovie(movie);
    const std::string whole = PathIn(std::string("whole.") + c.extension);
    const std::string parted = PathIn(std::string("parted.") + c.extension);
    player::PartOptions one;
    one.workers = 1;
    player::PartOptions many;
    many.workers = 3;
    many.longest_part = 10;
    std::vector<int> started;
    std::mutex started_mutex;
    many.on_part_start = [&](int part) {
      std::lock_guard<std::mutex> lock(started_mutex);
      started.push_back(part);
      return player::Status{};
    };
    ASSERT_TRUE(Export(c, path, whole, one).ok()) << LogText();
    const player::Status status = Export(c, path, parted, many);
    ASSERT_TRUE(status.ok()) << status.reason() << LogText();
    EXPECT_GE(started.size(), c.parts);

    const std::vector<int> expected = ExpectedIndices(movie, movie.frame_rate);
    ProbeFacts facts = Probe(parted);
    ASSERT_TRUE(facts.ok) << facts.error;
    EXPECT_EQ(facts.frames, static_cast<int>(expected.size()));
    std::vector<std::vector<uint8_t>> frames = DecodeFrames(parted, "gray");
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t k = 0; k < frames.size(); ++k) {
      EXPECT_EQ(ReadPatternIndex(frames[k].data(), facts.width, facts.height, 0, 0, facts.width,
                                 facts.height),
                expected[k])
          << "frame " << k;
    }
    // The frames' times run on across the parts as in the file made in one piece.
    const std::vector<double> times = FrameTimes(parted);
    ASSERT_EQ(times.size(), expected.size());
    EXPECT_EQ(times, FrameTimes(whole));
    for (std::size_t k = 1; k < times.size(); ++k) EXPECT_GT(times[k], times[k - 1]) << "frame " << k;
    const std::vector<int> keys = KeyFrameIndices(parted);
    for (int k = 0; k < static_cast<int>(expected.size()); k += c.key_interval) {
      EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), k)) << "no key frame at " << k;
    }
    EXPECT_LT(keys.size(), expected.size());

    // The sound is encoded once, in order: the same as the file made in one piece, as long as
    // the picture, the beep with its flash.
    const std::string sound = DecodedSound(parted);
    EXPECT_FALSE(sound.empty());
    EXPECT_TRUE(sound == DecodedSound(whole)) << "the sound differs from the one-piece export's";
    const SoundFacts facts_sound = ProbeSound(parted);
    EXPECT_NEAR(facts_sound.duration, static_cast<double>(expected.size()) / movie.frame_rate, 0.1);
    const auto flash = std::find(expected.begin(), expected.end(), movie.beep_from) - expected.begin();
    EXPECT_NEAR(facts_sound.onset, static_cast<double>(flash) / movie.frame_rate, 1 / movie.frame_rate);
    if (c.same_bytes) {
      EXPECT_EQ(testsupport::ReadFileBytes(parted), testsupport::ReadFileBytes(whole));
    }
  }
}

// A part that fails stops the others, and the export leaves neither its file nor a temporary
// name: whether the failing part is the first (others running ahead) or a later one.
TEST_F(PartedExportTest, AFailingPartLeavesNoFile) {
  TestMovie movie;
  movie.frames = 60;
  movie.key_interval = 10;
  movie.sound = true;
  const std::string path = MakeMovie(movie);
  const JoinCase c{"AVI", player::ExportKind::kAvi, {{"VideoCodecKeyFrameRate", "Integer", "5"}},
                   "avi", 5, 10, true, 6};
  for (int failing : {0, 3}) {
    SCOPED_TRACE(failing);
    const std::string folder = PathIn("out" + std::to_string(failing));
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    player::PartOptions options;
    options.workers = 2;
    options.longest_part = 10;
    options.on_part_start = [&](int part) -> player::Status {
      if (part != failing) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the other worker gets going
      return player::Fail("part " + std::to_string(part) + " cannot be encoded");
    };
    const player::Status status = Export(c, path, folder + "/out.avi", options);
    EXPECT_EQ(status.code(), player::kCannotProcess);
    EXPECT_EQ(status.reason(), "part " + std::to_string(failing) + " cannot be encoded");
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace playertest
