// The player's result codes for calls out of order and for bad movies, and the faults of an
// export: each failure gives its code and one logged reason, and leaves no file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "media_probe.h"
#include "player_fixture.h"

namespace playertest {
namespace {

constexpr int32_t kCannotProcess = 103;
constexpr int32_t kNotRunning = 104;
constexpr int32_t kNewerFormat = 110;

using Call = std::function<int32_t(PlayerClient&, const std::string& movie, const std::string& out)>;

struct OrderCase {
  const char* what;
  bool start;
  bool open;
  bool close_player_first;
  Call call;
  int32_t expected;
};

TEST_F(PlayerTest, CallsOutOfOrderGiveTheirCodes) {
  std::string movie = MakeMovie({});
  std::string out = PathIn("out.avi");
  const OrderCase cases[] = {
      {"ClosePlayer before StartPlayer", false, false, false, [](PlayerClient& p, auto&, auto&) { return p.Close(); }, kNotRunning},
      {"OpenMovie before StartPlayer", false, false, false, [](PlayerClient& p, auto& m, auto&) { return p.Open(m); }, kNotRunning},
      {"CloseMovie before StartPlayer", false, false, false, [](PlayerClient& p, auto&, auto&) { return p.CloseMovie(); }, kNotRunning},
      {"ExportAVI before StartPlayer", false, false, false, [](PlayerClient& p, auto&, auto& o) { return p.ExportAVI(o); }, kNotRunning},
      {"ExportWMV before StartPlayer", false, false, false, [](PlayerClient& p, auto&, auto& o) { return p.ExportWMV(o); }, kNotRunning},
      {"ExportFlash before StartPlayer", false, false, false, [](PlayerClient& p, auto&, auto& o) { return p.ExportFlash(o); }, kNotRunning},
      {"ExportAVI without a movie", true, false, false, [](PlayerClient& p, auto&, auto& o) { return p.ExportAVI(o); }, kCannotProcess},
      {"CloseMovie without a movie", true, false, false, [](PlayerClient& p, auto&, auto&) { return p.CloseMovie(); }, kCannotProcess},
      {"ExportWMV after ClosePlayer", true, true, true, [](PlayerClient& p, auto&, auto& o) { return p.ExportWMV(o); }, kNotRunning},
      {"ClosePlayer twice", true, false, true, [](PlayerClient& p, auto&, auto&) { return p.Close(); }, kNotRunning},
      {"StartPlayer twice", true, false, false, [](PlayerClient& p, auto&, auto&) { return p.Start(); }, 0},
      {"OpenMovie twice", true, true, false, [](PlayerClient& p, auto& m, auto&) { return p.Open(m); }, 0},
      {"ExportAVI after a failed OpenMovie", true, true, false,
       [](PlayerClient& p, auto& m, auto& o) {
         p.Open(m + ".missing");
         return p.ExportAVI(o);
       },
       kCannotProcess},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerClient player;
    ASSERT_TRUE(player.ok());
    if (c.start) {
      ASSERT_EQ(player.Start(), 0);
    }
    if (c.open) {
      ASSERT_EQ(player.Open(movie), 0);
    }
    if (c.close_player_first) {
      ASSERT_EQ(player.Close(), 0);
    }
    EXPECT_EQ(c.call(player, movie, out), c.expected);
    EXPECT_FALSE(testsupport::PathExists(out));
  }
  EXPECT_NE(LogText().find("the player is not started"), std::string::npos);
  EXPECT_NE(LogText().find("no movie is open"), std::string::npos);
}

class MovieCodesTest : public PlayerTest {
 public:
  std::string Movie(const TestMovie& m) { return MakeMovie(m); }
  std::string Bytes(const std::string& bytes) {
    std::string path = PathIn("movie.kvr");
    testsupport::WriteFileBytes(path, bytes);
    return path;
  }
  std::string Path(const std::string& relative) { return PathIn(relative); }
};

TEST_F(MovieCodesTest, OpenMovieCodes) {
  TestMovie newer;
  newer.version = "3";
  TestMovie untagged;
  untagged.version = "";
  TestMovie garbage_version;
  garbage_version.version = "1x";
  struct Case {
    const char* what;
    std::function<std::string()> make;
    int32_t expected;
    const char* logged;
  };
  const Case cases[] = {
      {"missing file", [&] { return Path("nowhere.kvr"); }, kCannotProcess, "No such file or directory"},
      {"a folder", [&] { return Root(); }, kCannotProcess, "is not a file"},
      {"a text file", [&] { return Bytes("KV stand-in movie\n"); }, kCannotProcess, "is not a movie of this format"},
      {"newer format version", [&] { return Movie(newer); }, kNewerFormat, "has format version 3"},
      {"no version tag", [&] { return Movie(untagged); }, kCannotProcess, "no valid KVR_FORMAT_VERSION"},
      {"bad version tag", [&] { return Movie(garbage_version); }, kCannotProcess, "no valid KVR_FORMAT_VERSION"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = c.make();
    PlayerClient player;
    ASSERT_EQ(player.Start(), 0);
    EXPECT_EQ(player.Open(path), c.expected);
    EXPECT_NE(LogText().find(c.logged), std::string::npos) << LogText();
    // A movie that did not open leaves nothing to export.
    EXPECT_EQ(player.ExportAVI(PathIn("out.avi")), kCannotProcess);
    EXPECT_EQ(player.Close(), 0);
  }
}

// Runs an export of `movie` to `out` and returns its code.
int32_t ExportAvi(const std::string& movie, const std::string& out, const std::string& config = "") {
  PlayerClient player;
  if (player.Start() != 0) return -1;
  int32_t opened = player.Open(movie);
  if (opened != 0) return opened;
  return player.ExportAVI(out, config);
}

TEST_F(PlayerTest, DamagedMoviesExportWhatIsReadableOrFailWithAReason) {
  TestMovie source;
  source.frames = 40;
  std::string whole = testsupport::ReadFileBytes(MakeMovie(source, "whole.kvr"));
  ASSERT_GT(whole.size(), 4000u);
  std::string truncated = whole.substr(0, whole.size() * 6 / 10);
  std::string corrupt = whole;
  for (std::size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 600; ++i) {
    corrupt[i] = static_cast<char>(i * 131);
  }
  std::string cut_in_header = whole.substr(0, 300);
  const std::pair<const char*, std::string> cases[] = {
      {"truncated", truncated}, {"corrupt", corrupt}, {"cut in the header", cut_in_header}};
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    std::string movie = PathIn(std::string(what) + ".kvr");
    testsupport::WriteFileBytes(movie, bytes);
    std::string out = PathIn(std::string(what) + ".avi");
    int32_t result = ExportAvi(movie, out);
    if (result == 0) {
      ProbeFacts facts = Probe(out);
      ASSERT_TRUE(facts.ok) << facts.error;
      EXPECT_GT(facts.frames, 0);
      EXPECT_LE(facts.frames, source.frames);
      // What was exported is the movie's beginning, frame for frame.
      auto frames = DecodeFrames(out, "gray");
      for (std::size_t k = 0; k < frames.size() && k < 20; ++k) {
        int index = ReadPatternIndex(frames[k].data(), facts.width, facts.height, 0, 0, facts.width, facts.height);
        if (std::string(what) == "truncated") {
      EXPECT_EQ(index, static_cast<int>(k));
    }
      }
    } else {
      EXPECT_EQ(result, kCannotProcess);
      EXPECT_FALSE(testsupport::PathExists(out));
    }
  }
  // The damage was noticed and logged, or the file was refused with a reason.
  EXPECT_NE(LogText().find("truncated.kvr\" ends after 2300 ms of its 3900 ms"), std::string::npos)
      << LogText();
  EXPECT_NE(LogText().find("corrupt.kvr\" holds a damaged picture"), std::string::npos) << LogText();
  EXPECT_NE(LogText().find("cut in the header.kvr"), std::string::npos) << LogText();
}

TEST_F(PlayerTest, MovieWithoutFramesFails) {
  TestMovie empty;
  empty.frames = 0;
  std::string movie = MakeMovie(empty);
  PlayerClient player;
  ASSERT_EQ(player.Start(), 0);
  if (player.Open(movie) == 0) {
    EXPECT_EQ(player.ExportAVI(PathIn("out.avi")), kCannotProcess);
    EXPECT_EQ(player.ExportFlash(PathIn("out.swf")), kCannotProcess);
  }
  EXPECT_NE(LogText().find("movie.kvr"), std::string::npos) << LogText();
  EXPECT_EQ(FilesIn(Root()), (std::vector<std::string>{"etc", "home", "movie.kvr", "player.log"}));
  EXPECT_FALSE(testsupport::PathExists(PathIn("out.avi")));
  EXPECT_FALSE(testsupport::PathExists(PathIn("out.swf")));
}

TEST_F(PlayerTest, OutputFolderThatCannotBeUsed) {
  std::string movie = MakeMovie({});
  testsupport::WriteFileBytes(PathIn("plain-file"), "x");
  const std::pair<std::string, const char*> cases[] = {
      {PathIn("missing/out.avi"), "No such file or directory"},
      {PathIn("plain-file/out.avi"), "is not a folder"},
      {PathIn("folder/"), "names no file"},
  };
  for (const auto& [out, logged] : cases) {
    SCOPED_TRACE(out);
    EXPECT_EQ(ExportAvi(movie, out), kCannotProcess);
    EXPECT_NE(LogText().find(logged), std::string::npos) << LogText();
  }
  if (geteuid() != 0) {  // root writes into any folder
    std::filesystem::create_directory(PathIn("locked"));
    chmod(PathIn("locked").c_str(), 0500);
    EXPECT_EQ(ExportAvi(movie, PathIn("locked/out.avi")), kCannotProcess);
    EXPECT_NE(LogText().find("Permission denied"), std::string::npos) << LogText();
    chmod(PathIn("locked").c_str(), 0700);
  }
}

TEST_F(PlayerTest, DiskFullLeavesNoFileUnderTheTargetName) {
  std::string movie = MakeMovie({});
  // Uncompressed frames (four-character code 0) outgrow the limit at once.
  std::string config = MakeConfig({{"VideoCodecId", "Integer", "0"}});
  std::string out = PathIn("full/out.avi");
  std::filesystem::create_directory(PathIn("full"));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    struct rlimit limit {200000, 200000};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(ExportAvi(movie, out, config));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kCannotProcess);
  EXPECT_EQ(FilesIn(PathIn("full")), std::vector<std::string>{});
  EXPECT_NE(LogText().find("File too large"), std::string::npos) << LogText();
}

TEST_F(PlayerTest, ConfigurationFaults) {
  std::string movie = MakeMovie({});
  testsupport::WriteFileBytes(PathIn("malformed.xml"), "<Application><Program>");
  struct Case {
    const char* what;
    std::string config;
    int32_t expected;
    const char* logged;
  };
  const Case cases[] = {
      {"missing file", PathIn("nowhere.xml"), kCannotProcess, "cannot be opened"},
      {"malformed file", PathIn("malformed.xml"), kCannotProcess, "not a well-formed settings file"},
      {"unknown four-character code", MakeConfig({{"VideoCodecId", "Integer", std::to_string(0x44434241)}}, "abcd.xml"),
       kCannotProcess, "\"ABCD\" is not a video codec of the AVI codec table"},
      {"codec without encoder", MakeConfig({{"VideoCodecId", "Integer", std::to_string(0x30355649)}}, "iv50.xml"),
       kCannotProcess, "this library has no encoder for it"},
      {"frame rate out of range", MakeConfig({{"FrameRateMode", "Integer", "1"}, {"FrameRateCustom", "Integer", "1000"}}, "rate.xml"),
       0, "FrameRateCustom 1000 is out of range; using 60"},
      {"size out of range", MakeConfig({{"OutputSizeWidthPercent", "Float", "-5"}}, "size.xml"), 0,
       "OutputSizeWidthPercent -5.000000 is out of range; using 1.000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = PathIn(std::string(c.what) + ".avi");
    EXPECT_EQ(ExportAvi(movie, out, c.config), c.expected);
    EXPECT_NE(LogText().find(c.logged), std::string::npos) << LogText();
    EXPECT_EQ(testsupport::PathExists(out), c.expected == 0);
  }
  ProbeFacts clamped = Probe(PathIn("frame rate out of range.avi"));
  EXPECT_EQ(clamped.rate, "60/1");
  ProbeFacts small = Probe(PathIn("size out of range.avi"));
  EXPECT_EQ(small.width, 16);  // 1 % of 320, raised to the smallest picture
}

TEST_F(PlayerTest, NeverWritesThroughLinks) {
  std::string movie = MakeMovie({});
  testsupport::WriteFileBytes(PathIn("victim"), "precious");
  std::string out = PathIn("out.avi");
  // A link planted at the temporary name, and one at the target name itself.
  ASSERT_EQ(symlink(PathIn("victim").c_str(), (out + ".part").c_str()), 0);
  ASSERT_EQ(symlink(PathIn("victim").c_str(), out.c_str()), 0);
  EXPECT_EQ(ExportAvi(movie, out), 0) << LogText();
  EXPECT_EQ(testsupport::ReadFileBytes(PathIn("victim")), "precious");
  struct stat st {};
  ASSERT_EQ(lstat((out + ".part").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));  // left alone
  ASSERT_EQ(lstat(out.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));  // the link at the target was replaced, not followed
  EXPECT_TRUE(Probe(out).ok);
  EXPECT_EQ(FilesIn(Root()), (std::vector<std::string>{"etc", "home", "movie.kvr", "out.avi",
                                                       "out.avi.part", "player.log", "victim"}));
}

}  // namespace
}  // namespace playertest

namespace playertest {
namespace {

// The limits of the formats are met before encoding: too many frames for SWF's 16-bit counts is
// refused with a reason and no file; a size beyond the largest side shrinks as a whole.
TEST_F(PlayerTest, FormatLimits) {
  TestMovie long_fast;  // 552 s at a tagged 120 frames per second: 66240 frames
  long_fast.frame_rate = 1;
  long_fast.rate_tag = "120";
  long_fast.width = 64;
  long_fast.height = 64;
  long_fast.frames = 560;
  for (int i = 0; i < long_fast.frames; ++i) {
    if (i % 8 != 0) long_fast.left_out.insert(i);
  }
  TestMovie wide;
  wide.width = 1280;
  wide.height = 720;
  wide.frames = 2;
  const std::string long_movie = MakeMovie(long_fast, "long.kvr");
  const std::string wide_movie = MakeMovie(wide, "wide.kvr");
  const std::string xvid_400 = MakeConfig({{"VideoCodecId", "Integer", std::to_string(0x44495658)},
                                           {"OutputSizeWidthPercent", "Float", "400"}}, "xvid.xml");
  const std::string screen_400 = MakeConfig({{"FLVType", "Integer", "1"}, {"MXCompression", "Boolean", "false"},
                                             {"ScaleToPercents", "Boolean", "true"},
                                             {"OutputSizeWidthPercent", "Float", "400"}}, "screen.xml");
  struct Case {
    const char* what;
    std::string movie;
    bool flash;
    std::string config;
    int32_t expected;
    const char* logged;
    int width, height;
  };
  const Case cases[] = {
      {"too many frames for SWF", long_movie, true, "", kCannotProcess,
       "the movie needs about 66240 frames at 120 frames per second, and swf holds at most 65535 (546 s at this rate)", 0, 0},
      {"AVI larger than 4096", wide_movie, false, xvid_400, 0,
       "the output size 5120x2880 is larger than mpeg4 takes (4096 on a side); using 4096x2304, the same shape",
       4096, 2304},
      {"screen video larger than 4095", wide_movie, true, screen_400, 0,
       "the output size 5120x2880 is larger than flashsv takes (4094 on a side); using 4094x2302, the same shape",
       4094, 2302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = PathIn(std::string(c.what) + (c.flash ? ".swf" : ".avi"));
    PlayerClient player;
    ASSERT_EQ(player.Start(), 0);
    ASSERT_EQ(player.Open(c.movie), 0) << LogText();
    EXPECT_EQ(c.flash ? player.ExportFlash(out, c.config) : player.ExportAVI(out, c.config), c.expected);
    EXPECT_NE(LogText().find(c.logged), std::string::npos) << LogText();
    if (c.expected != 0) {
      EXPECT_FALSE(testsupport::PathExists(out));
      continue;
    }
    ProbeFacts facts = Probe(out);
    EXPECT_EQ(facts.width, c.width);
    EXPECT_EQ(facts.height, c.height);
  }
}

}  // namespace
}  // namespace playertest

namespace playertest {
namespace {

// The bytes of a movie with `from` replaced by `to` once, at the last place it occurs.
std::string Patched(std::string bytes, const std::string& from, const std::string& to) {
  const std::size_t at = bytes.rfind(from);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return bytes;
}

// What reaches the player from outside is taken as a name and as data, never as more: a movie
// path is a file (not one of libav's URL protocols), a name's control characters cannot forge
// log lines, a configuration FIFO does not stall the export, a picture size beyond the limit is
// refused with its reason.
TEST_F(PlayerTest, NamesAndSizesFromOutside) {
  TestMovie big;
  big.frames = 20;
  TestMovie small;
  small.frames = 5;
  MakeMovie(big, "movie.kvr");
  const std::string protocol_named = MakeMovie(small, "cache:movie.kvr");
  // The picture width in the track header (an 8-bit ID, a 2-byte size, 320) raised to 65535.
  const std::string huge = PathIn("huge.kvr");
  testsupport::WriteFileBytes(huge, Patched(testsupport::ReadFileBytes(PathIn("movie.kvr")),
                                            std::string("\xB0\x82\x01\x40", 4), std::string("\xB0\x82\xFF\xFF", 4)));
  ASSERT_EQ(mkfifo(PathIn("fifo.xml").c_str(), 0600), 0);
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(Root().c_str()), 0);

  PlayerClient player;
  ASSERT_EQ(player.Start(), 0);
  // Relative, as a user types it: the file of that name, 5 frames, not movie.kvr's 20.
  EXPECT_EQ(player.Open("cache:movie.kvr"), 0) << LogText();
  EXPECT_EQ(player.ExportAVI(PathIn("protocol.avi")), 0) << LogText();
  EXPECT_EQ(Probe(PathIn("protocol.avi")).frames, 5);
  EXPECT_EQ(player.ExportAVI(PathIn("fifo.avi"), PathIn("fifo.xml")), kCannotProcess);
  EXPECT_NE(LogText().find("fifo.xml\" is not a settings file"), std::string::npos) << LogText();
  EXPECT_EQ(player.Open(huge), kCannotProcess);
  EXPECT_NE(LogText().find("huge.kvr\" has pictures of 65535x240, larger than this player takes "
                           "(at most 16384 on a side and 40000000 pixels)"),
            std::string::npos)
      << LogText();
  EXPECT_EQ(player.Open(PathIn("a\nerror: forged\x1b[0m.kvr")), kCannotProcess);
  EXPECT_NE(LogText().find("a\\nerror: forged\\x1B[0m.kvr\" cannot be opened"), std::string::npos) << LogText();
  EXPECT_EQ(LogText().find("\nerror: forged"), std::string::npos);
  ASSERT_EQ(chdir(old_cwd), 0);
  (void)protocol_named;
  EXPECT_FALSE(testsupport::PathExists(PathIn("fifo.avi")));
}

// A movie whose time steps back (a damaged cluster time) is exported whole, the frames after
// the step following on, with a warning that says what happened and no claim of a cut.
TEST_F(PlayerTest, TimeGoingBackIsAJump) {
  TestMovie movie;
  movie.frames = 40;  // clusters of about a second: the last starts with frame 33
  const std::string whole = testsupport::ReadFileBytes(MakeMovie(movie));
  // The last cluster's time element (ID E7, size 2, 3300 ms) set to 1300.
  const std::string path = PathIn("back.kvr");
  testsupport::WriteFileBytes(path, Patched(whole, std::string("\xE7\x82\x0C\xE4", 4), std::string("\xE7\x82\x05\x14", 4)));
  PlayerClient player;
  ASSERT_EQ(player.Start(), 0);
  ASSERT_EQ(player.Open(path), 0) << LogText();
  ASSERT_EQ(player.ExportAVI(PathIn("out.avi")), 0) << LogText();
  std::vector<std::vector<uint8_t>> frames = DecodeFrames(PathIn("out.avi"), "gray");
  ASSERT_EQ(frames.size(), 40u);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    EXPECT_EQ(ReadPatternIndex(frames[k].data(), 320, 240, 0, 0, 320, 240), static_cast<int>(k));
  }
  EXPECT_NE(LogText().find("the movie's time goes back 1900 ms after its frame at 3200 ms"), std::string::npos)
      << LogText();
  EXPECT_EQ(LogText().find("ends after"), std::string::npos) << LogText();
}

// The temporary file of an export: a target name of the longest length still works, and an
// export ended by a signal leaves nothing in the folder.
TEST_F(PlayerTest, TemporaryFileFitsAndGoesAway) {
  const std::string movie = MakeMovie({});
  const std::string longest = PathIn(std::string(251, 'n') + ".avi");
  EXPECT_EQ(ExportAvi(movie, longest), 0) << LogText();
  EXPECT_TRUE(Probe(longest).ok);
  EXPECT_EQ(FilesIn(Root()), (std::vector<std::string>{"etc", "home", "movie.kvr",
                                                       std::string(251, 'n') + ".avi", "player.log"}));

  TestMovie slow;  // Microsoft Video 1 at 1280x720 takes seconds
  slow.width = 1280;
  slow.height = 720;
  slow.frames = 60;
  const std::string slow_movie = MakeMovie(slow, "slow.kvr");
  std::filesystem::create_directory(PathIn("out"));
  for (int signal_number : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(signal_number);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(ExportAvi(slow_movie, PathIn("out/out.avi")));
    // Once the export has begun writing: a file without a name is open in the child.
    for (int i = 0; i < 2000; ++i) {
      bool writing = false;
      std::error_code ec;
      for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/fd", ec)) {
        writing = writing || std::filesystem::read_symlink(fd.path(), ec).string().find("/out/") != std::string::npos;
      }
      if (writing) break;
      usleep(5000);
    }
    kill(child, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(FilesIn(PathIn("out")), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace playertest
