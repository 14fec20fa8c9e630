// What the configuration chooses, seen in the movie (area, frame rate, left-out frames), and the
// whole road through KVCmd with the real KVAPI.dll and kvrecorder copied into an install folder,
// once with the real KVPLAYERAPI.dll beside them to export the movie.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <thread>

#include "media_probe.h"
#include "movie_reader.h"
#include "recorder/result_codes.h"
#include "recorder_fixture.h"
#include "support/file_util.h"
#include "support/run_process.h"

namespace rectest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Records a real test screen, then reads the finished movie back to check size, timing and
// content. The first two tests start and stop the recorder through the fixture with a
// configuration written for each case. The others fill an install folder and run KVCmd once per
// step, so the recording has to live on in the recorder between those runs. A movie is read only
// after its stop, and the tests that end with /exit also wait for the recorder to go away.
class RecorderRoadTest : public RecorderTest {
 protected:
  // Copies the built `programs` into an install folder of the test's own, as KVCmd is
  // installed beside its servers, with the folders a user's KVCmd writes into.
  void Install(std::initializer_list<const char*> programs) {
    fs::create_directories(InstallFolder());
    // copy_file throws if the target already exists, so a program must not be installed twice in
    // one test.
    for (const char* name : programs) {
      fs::copy_file(BuiltProgram(name), InstallFolder() + "/" + name);
    }
    fs::create_directories(ConfigHome() + "/Nortwick");
    fs::create_directories(Exports());
  }
  // The arguments are taken by value because the program's own path is inserted in front, as the
  // first argument a process expects.
  testsupport::ProcessResult RunKVCmd(std::vector<std::string> args) const {
    const std::string kvcmd = InstallFolder() + "/KVCmd";
    args.insert(args.begin(), kvcmd);
    return testsupport::RunProcess(kvcmd, args);
  }
  std::string InstallFolder() const { return PathIn("install"); }
  std::string Exports() const { return Documents() + "/NW Kavrel Exports"; }
};

// Each triple in values is a setting's name, type and contents. Width and height are the size the
// movie must have, after clipping and rounding to even numbers.
struct AreaCase {
  const char* name;
  std::vector<std::array<std::string, 3>> values;
  int width;
  int height;
};

TEST_F(RecorderRoadTest, TheConfiguredAreaIsRecordedClippedToTheScreen) {
  // Two monitors side by side on the one screen.
  const std::string display = screen_->Display();
  // Each xrandr monitor is given as name, width in pixels/millimetres by height, then offset. The
  // right one starts at x 640, where the left one ends, and "none" ties it to no output.
  for (const char* monitor : {"left 640/169x720/190+0+0 none", "right 640/169x720/190+640+0 none"}) {
    const std::string command = "xrandr -d " + display + " --setmonitor " + monitor + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // The 301 by 201 region is rounded down to 300 by 200. The one past the edges keeps 1280 - 1200
  // = 80 columns, and its rows from -100 to 200 leave 200 on the screen.
  const AreaCase cases[] = {
      {"no configuration file: the whole screen", {}, 1280, 720},
      {"a region", {{"RecordAreaMode", "Integer", "1"}, {"RegSelLeft", "Integer", "100"},
                    {"RegSelTop", "Integer", "50"}, {"RegSelWidth", "Integer", "301"},
                    {"RegSelHeight", "Integer", "201"}}, 300, 200},
      {"a region past the right and bottom edges", {{"RecordAreaMode", "Integer", "1"},
                    {"RegSelLeft", "Integer", "1200"}, {"RegSelTop", "Integer", "-100"},
                    {"RegSelWidth", "Integer", "400"}, {"RegSelHeight", "Integer", "300"}}, 80, 200},
      {"the second monitor", {{"RecordAreaMode", "Integer", "2"},
                    {"RecordingMonitor", "String", "\\\\.\\DISPLAY2"}}, 640, 720},
      {"a monitor by name", {{"RecordAreaMode", "Integer", "2"},
                    {"RecordingMonitor", "String", "left"}}, 640, 720},
  };
  int index = 0;
  for (const AreaCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = PathIn("area" + std::to_string(index) + ".kvr");
    // The index advances here, after the movie's name was built, so a case's movie and
    // configuration carry the same number.
    const std::string config = WriteConfig("area" + std::to_string(index++) + ".xml", c.values);
    // A case without values starts with no configuration path at all, although a file was written
    // for it.
    ASSERT_EQ(c.values.empty() ? Start(movie) : Start(movie, &config), kvrec::kOk);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(Stop(), kvrec::kOk);
    const Movie m = ReadMovie(movie);
    EXPECT_EQ(m.error, "");
    EXPECT_EQ(m.width, c.width);
    EXPECT_EQ(m.height, c.height);
  }
  // Left 5000 lies beyond the 1280 columns of the screen, so no area remains and the start itself
  // must fail, with the reason in the log.
  const std::string outside = WriteConfig("outside.xml", {{"RecordAreaMode", "Integer", "1"},
                                                          {"RegSelLeft", "Integer", "5000"}});
  EXPECT_EQ(Start(PathIn("outside.kvr"), &outside), kvrec::kFailed);
  EXPECT_NE(LogText().find("the recording area lies outside the screen"), std::string::npos);
}

// Each case records for about two seconds, so 5 frames/s should give around 10 frames and 20
// frames/s around 40. The lower limits leave room for a busy machine, the upper ones for a stop
// that comes a little late.
TEST_F(RecorderRoadTest, FrameRateAndLeftOutFramesShowInTheMovie) {
  struct Case {
    const char* name;
    bool still;
    std::vector<std::array<std::string, 3>> values;
    size_t min_frames;
    size_t max_frames;
  };
  const Case cases[] = {
      {"changing screen at 5 frames/s", false, {{"FPSGDI", "Float", "5"}}, 9, 13},
      {"changing screen at 20 frames/s", false, {{"FPSGDI", "Float", "20"}}, 25, 46},
      // One frame at the start, one a second, one at the stop. A loaded machine may drop some
      // ticks of the changing screen, never add any.
      {"still screen: unchanged frames left out", true, {{"FPSGDI", "Float", "20"}}, 3, 5},
      {"still screen, duplicates kept", true, {{"FPSGDI", "Float", "20"},
                                               {"MinimizeDuplicateFrames", "Boolean", "false"},
                                               {"RemoveDuplicates", "Boolean", "false"}}, 25, 46},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pattern is set before the recording starts, so the movie holds only the kind of screen
    // the case asks for.
    ASSERT_EQ(screen_->StartPattern(c.still), "");
    const std::string movie = PathIn("rate" + std::to_string(index) + ".kvr");
    const std::string config = WriteConfig("rate" + std::to_string(index++) + ".xml", c.values);
    ASSERT_EQ(Start(movie, &config), kvrec::kOk);
    std::this_thread::sleep_for(2000ms);
    ASSERT_EQ(Stop(), kvrec::kOk);
    Movie m = ReadMovie(movie);
    const size_t frames = m.frames.size();
    EXPECT_GE(frames, c.min_frames);
    EXPECT_LE(frames, c.max_frames);
    // The tag must repeat the configured text. This relies on FPSGDI being the first value in each
    // case.
    EXPECT_EQ(m.tags["KVR_FRAME_RATE"], c.values[0][2]);
    EXPECT_NEAR(static_cast<double>(m.frames.back().pts_ms), 2000.0, 400.0);  // lasts until the stop
    for (size_t i = 1; i < m.frames.size(); ++i) {
      EXPECT_LE(m.frames[i].pts_ms - m.frames[i - 1].pts_ms, 1000);  // at least one frame a second
    }
  }
  // The last two cases leave a still screen, so the changing pattern is put back.
  ASSERT_EQ(screen_->StartPattern(false), "");
}

TEST_F(RecorderRoadTest, KVCmdRecordsPausesAndSavesAMovie) {
  Install({"KVCmd", "regsvr32", "KVAPI.dll", "kvrecorder"});
  // Each run compared here prints the register line first and the unregister line last, even when
  // the command in between reports an error. Whole outputs are compared, so a stray extra line
  // fails the test.
  const std::string reg = "Info:  Register KVCmd application.\n";
  const std::string unreg = "Info:  Unregister KVCmd application.\n";

  testsupport::ProcessResult r = RunKVCmd({"/start"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, reg + "Info:  Start recording.\n" + unreg);
  EXPECT_EQ(r.err, "");
  std::this_thread::sleep_for(800ms);
  r = RunKVCmd({"/isrecording"});
  // For /isrecording the exit code is the answer: 1 means recording and 0 means not, so 1 is no
  // failure here.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, reg + "Info:  Check if recording.\n" + unreg);
  r = RunKVCmd({"/pause"});
  EXPECT_EQ(r.out, reg + "Info:  Pause recording.\n" + unreg);
  r = RunKVCmd({"/pause"});
  // Pausing twice is reported as an error, and the text goes to standard output with the other
  // messages.
  EXPECT_EQ(r.out, reg + "Info:  Pause recording.\nError: KV Recorder is already in the state you are setting it.\n" + unreg);
  r = RunKVCmd({"/isrecording"});
  // A paused recording still counts as recording.
  EXPECT_EQ(r.exit_code, 1);
  std::this_thread::sleep_for(500ms);
  r = RunKVCmd({"/continue"});
  EXPECT_EQ(r.out, reg + "Info:  Resume recording.\n" + unreg);
  std::this_thread::sleep_for(800ms);
  // Stopping and saving happen in the same run, and the movie gets the fixed name Movie.kvr in the
  // exports folder.
  r = RunKVCmd({"/stop", "/save-kvr"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string saved = Documents() + "/NW Kavrel Exports/Movie.kvr";
  EXPECT_EQ(r.out, reg + "Info:  Stop recording.\nInfo:  Save KVR file: " + saved + "\n" + unreg);
  EXPECT_EQ(r.err, "");
  const Movie m = ReadMovie(saved);
  EXPECT_EQ(m.error, "");
  EXPECT_TRUE(m.finished);
  EXPECT_EQ(m.width, 1280);
  // About 1.6 seconds were recorded in two stretches around the pause, so more than 10 frames is a
  // modest demand even on a slow machine.
  EXPECT_GT(m.frames.size(), 10u);
  r = RunKVCmd({"/isrecording"});
  EXPECT_EQ(r.exit_code, 0);
  r = RunKVCmd({"/stop"});
  // The movie has already been saved, so a further stop finds nothing to end and says so.
  EXPECT_EQ(r.out, reg + "Info:  Stop recording.\nError: KV Recorder is not recording.\n" + unreg);
  r = RunKVCmd({"/exit"});
  EXPECT_EQ(r.exit_code, 0);
  // KVCmd's own exit code doesn't prove that the recorder ended, so its disappearance is awaited
  // separately.
  EXPECT_TRUE(WaitRecorderGone());
}

// A recording that ended by itself (here a file size limit, as a full disk would) is still saved
// by the next stop.
TEST_F(RecorderRoadTest, KVCmdSavesARecordingThatEndedByItself) {
  Install({"KVCmd", "regsvr32", "KVAPI.dll", "kvrecorder"});
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Only the soft limit is lowered, to 204800 bytes. The hard limit stays, because an ordinary
  // user could not raise it again afterwards.
  small.rlim_cur = 200 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // By default SIGXFSZ kills a process that writes past the limit. An ignored signal stays ignored
  // in started programs, so the recorder sees a failed write instead and can end the recording
  // itself.
  signal(SIGXFSZ, SIG_IGN);
  testsupport::ProcessResult r = RunKVCmd({"/start"});  // the recorder starts with the limit
  // The limit is restored at once, before the assertion can leave the test. The running recorder
  // keeps the lower limit it inherited, while later KVCmd runs start without it.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  ASSERT_EQ(r.exit_code, 0);
  // Polls up to 300 times with 100 ms pauses, so at least 30 seconds pass before giving up.
  for (int i = 0; i < 300 && RunKVCmd({"/isrecording"}).exit_code == 1; ++i) std::this_thread::sleep_for(100ms);
  // The loop also ends when its tries run out, so the state is asked once more to tell a real end
  // from a timeout.
  ASSERT_EQ(RunKVCmd({"/isrecording"}).exit_code, 0);

  // No error is expected although nothing is recording any more: an unsaved movie is still
  // waiting, unlike at the second /stop in the test before.
  r = RunKVCmd({"/stop", "/save-kvr"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string saved = Documents() + "/NW Kavrel Exports/Movie.kvr";
  EXPECT_EQ(r.out, "Info:  Register KVCmd application.\nInfo:  Stop recording.\nInfo:  Save KVR file: " + saved +
                       "\nInfo:  Unregister KVCmd application.\n");
  EXPECT_EQ(r.err, "");
  const Movie m = ReadMovie(saved);
  EXPECT_EQ(m.error, "");
  // Running into the limit must still leave a properly finished file, not one cut off in the
  // middle.
  EXPECT_TRUE(m.finished);
  EXPECT_FALSE(m.frames.empty());
}

TEST_F(RecorderRoadTest, KVCmdRecordsAndExportsWithTheRealPlayer) {
  Install({"KVCmd", "regsvr32", "KVAPI.dll", "kvrecorder", "KVPLAYERAPI.dll"});
  const std::string exports = Exports();
  const std::string reg = "Info:  Register KVCmd application.\n";
  const std::string unreg = "Info:  Unregister KVCmd application.\n";

  testsupport::ProcessResult r = RunKVCmd({"/start"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, reg + "Info:  Start recording.\n" + unreg);
  std::this_thread::sleep_for(2000ms);
  // One run stops, saves and exports in three formats. The player opens the KVR file that the same
  // run has just saved, so saving has to come first.
  r = RunKVCmd({"/stop", "/save-kvr", "/save-avi", "/save-wmv", "/save-swf"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  const std::string kvr = exports + "/Movie.kvr";
  // The WMV and Flash lines have no space after the colon, unlike the AVI line. The comparison is
  // exact, so these strings must match KVCmd's output to the character.
  EXPECT_EQ(r.out, reg + "Info:  Stop recording.\n" + "Info:  Save KVR file: " + kvr + "\n" +
                       "Info:  Initialize Kavrel Player\n" + "Info:  Open movie: " + kvr + "\n" +
                       "Info:  Save AVI file: " + exports + "/Movie.avi\n" +
                       "Info:  Save WMV file:" + exports + "/Movie.wmv\n" +
                       "Info:  Save Flash file:" + exports + "/Movie.swf\n" + unreg);

  // Four playable files: the movie and its exports with each template's codec. The SWF is
  // written compressed and is inflated before ffprobe reads it.
  ASSERT_TRUE(playertest::InflateSwf(exports + "/Movie.swf", PathIn("Movie-inflated.swf")));
  struct Expected {
    std::string path;
    const char* format;
    const char* codec;
    int width;
    int height;
  };
  // The formats and codecs are ffprobe's names. The SWF has a frame of 1920 by 1200, so its size
  // is not that of the movie.
  const Expected files[] = {
      {kvr, "matroska,webm", "h264", 1280, 720},
      {exports + "/Movie.avi", "avi", "msvideo1", 1280, 720},
      {exports + "/Movie.wmv", "asf", "wmv2", 1280, 720},
      {PathIn("Movie-inflated.swf"), "swf", "flv1", 1920, 1200},
  };
  // The templates keep the movie's frame rate, so every export has about a frame for each movie
  // frame (one fewer when capture times jitter; more when the recorder left frames out).
  int movie_frames = 0;
  // The movie has to stay first in the list, because its frame count is the yardstick for the
  // exports after it. If it has 25 frames, each export needs at least 24.
  for (const Expected& e : files) {
    SCOPED_TRACE(e.path);
    const playertest::ProbeFacts facts = playertest::Probe(e.path);
    // The probe's other facts mean little if it failed, so the test stops here with the probe's
    // own message.
    ASSERT_TRUE(facts.ok) << facts.error;
    EXPECT_EQ(facts.format, e.format);
    EXPECT_EQ(facts.codec, e.codec);
    EXPECT_EQ(facts.width, e.width);
    EXPECT_EQ(facts.height, e.height);
    if (e.path == kvr) {
      movie_frames = facts.frames;
      EXPECT_GT(movie_frames, 10);
    } else {
      EXPECT_GE(facts.frames, movie_frames - 1);
    }
  }
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(exports)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no particular order, so the names are sorted before comparing. The
  // exact list also shows that no temporary file was left behind; the inflated SWF was written
  // outside this folder for that reason.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Movie.avi", "Movie.kvr", "Movie.swf", "Movie.wmv"}));
  r = RunKVCmd({"/exit"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(WaitRecorderGone());
}

}  // namespace
}  // namespace rectest
