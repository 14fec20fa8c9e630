// The recorder's pieces that need no X server: the protocol's framing, the client process check,
// the choice of the recorded area, the configuration read through the settings store, and the
// runtime folder's checks.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "recorder/capture.h"
#include "recorder/client_process.h"
#include "recorder/protocol.h"
#include "recorder/recorder_config.h"
#include "recorder/result_codes.h"
#include "recorder/runtime_folder.h"
#include "support/file_util.h"
#include "support/temp_env.h"

namespace {

using namespace kvrec;
namespace fs = std::filesystem;

// These tests feed each recorder part known input and compare the result with values worked out by
// hand. Where a part would read the system, it gets something controlled: a process tree or XML
// files written in a temporary folder, a monitor list, or an environment variable. The checks lean
// towards the edges: embedded zero bytes, truncated frames, numbers at the ends of int, and
// folders with the wrong mode. The tests share no data, but the last one walks a single folder
// through several states, so its steps must stay in order.
TEST(RecorderProtocolTest, AnyPathPassesUnchanged) {
  // The explicit length carries the string past the embedded zero byte, where construction from a
  // plain C string would stop.
  const std::string odd("tab\there\nnewline \"quoted\" 'single' \\ é \xff\x00 end", 44);
  // The empty third field must survive too: if it were dropped, the path after it would move to
  // another position.
  const Request request{Command::kStart, {odd, ":1", "", "/config.xml"}};
  const std::string frame = EncodeRequest(request);
  // The first four bytes of a frame hold the body's length and don't count themselves, so decoding
  // starts at offset 4.
  ASSERT_EQ(FrameBodyLength(frame), frame.size() - 4);
  const auto decoded = DecodeRequestBody(frame.substr(4));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->command, Command::kStart);
  EXPECT_EQ(decoded->fields, request.fields);

  // This result has its top bit set and becomes -2147467259 as int32_t, so a decoder that lost the
  // sign or the upper bytes would show up. The two flags differ so that swapping them would too.
  const std::string reply = EncodeReply({static_cast<int32_t>(0x80004005), true, false});
  const auto back = DecodeReplyBody(reply.substr(4));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->result, static_cast<int32_t>(0x80004005));
  EXPECT_TRUE(back->recording);
  EXPECT_FALSE(back->paused);
}

TEST(RecorderProtocolTest, MalformedFramesAreRefused) {
  // Three bytes can't hold the four-byte length, so there is no value at all rather than a partial
  // one.
  EXPECT_FALSE(FrameBodyLength("abc").has_value());
  EXPECT_FALSE(DecodeRequestBody("").has_value());
  EXPECT_FALSE(DecodeRequestBody(std::string(1, '\x07')).has_value());  // unknown command
  // One command byte, four length bytes and three bytes of text make the 8. The literal is split
  // because a hex escape takes every hex digit that follows, so "abc" would otherwise become part
  // of the last escape.
  EXPECT_FALSE(DecodeRequestBody(std::string("\x01\x05\x00\x00\x00" "abc", 8)).has_value());  // runs past the end
  EXPECT_FALSE(DecodeRequestBody(std::string("\x01\x05\x00", 3)).has_value());  // length cut short
  EXPECT_FALSE(DecodeReplyBody("12345").has_value());
}

class ClientProcessTest : public testsupport::TempEnvTest {};

// The process tree's root and the expected user id are parameters, so a made-up tree with user
// 1000 stands in for the running system.
TEST_F(ClientProcessTest, MissingOrForeignProcessesGiveSixAndUnreadableOnesSeven) {
  const std::string proc = PathIn("proc");
  testsupport::WriteFileBytes(proc + "/100/status", "Name:\tKVCmd\nUid:\t1000\t1000\t1000\t1000\n");
  // This process exists but belongs to user 0, and it gets the same result as the missing 500, so
  // a caller can't tell the two apart.
  testsupport::WriteFileBytes(proc + "/200/status", "Name:\tother\nUid:\t0\t0\t0\t0\n");
  // A folder without a status file differs from no folder at all: 300 counts as unreadable, 500 as
  // no such process.
  fs::create_directories(proc + "/300");  // no status
  testsupport::WriteFileBytes(proc + "/400/status", "Name:\tbroken\nUid:\tx\n");
  struct Case {
    uint32_t pid;
    int32_t result;
  } cases[] = {{100, kOk}, {200, kNoSuchProcess}, {300, kProcessUnreadable}, {400, kProcessUnreadable},
               {500, kNoSuchProcess}, {0, kNoSuchProcess}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    EXPECT_EQ(CheckClientProcess(proc, c.pid, 1000), c.result);
  }
  // The real /proc checks the parser against a genuine status file. The running test program isn't
  // named KVCmd and still passes, so the owner decides and not the Name line.
  EXPECT_EQ(CheckClientProcess("/proc", static_cast<uint32_t>(getpid()), getuid()), kOk);
}

TEST(RecorderAreaTest, TheAreaIsClippedToTheScreenWithEvenSizes) {
  // Rectangles are x, y, width, height. The two monitors together cover the 1280 by 720 screen
  // used below.
  const std::vector<Monitor> monitors{{"left", {0, 0, 640, 720}}, {"right", {640, 0, 640, 720}}};
  struct Case {
    const char* name;
    RecorderConfig config;
    Rect expected;
  };
  auto region = [](int x, int y, int w, int h) {
    RecorderConfig c;
    c.area = AreaMode::kRegion;
    c.region_left = x, c.region_top = y, c.region_width = w, c.region_height = h;
    return c;
  };
  auto monitor = [](const char* name) {
    RecorderConfig c;
    c.area = AreaMode::kMonitor;
    c.monitor = name;
    return c;
  };
  // The region at (-50, 700) sized 100 by 100 loses 50 columns on the left and keeps 720 - 700 =
  // 20 rows, giving {0, 700, 50, 20}. Odd sizes round down, 101 to 100. In the last two cases left
  // plus width must not wrap: the start of int plus 2147483647 is -1, which ends left of the
  // screen, so nothing remains.
  const Case cases[] = {
      {"screen", RecorderConfig{}, {0, 0, 1280, 720}},
      {"region inside, odd size", region(10, 20, 101, 51), {10, 20, 100, 50}},
      {"region past the edges", region(-50, 700, 100, 100), {0, 700, 50, 20}},
      {"region outside", region(2000, 0, 10, 10), {0, 0, 0, 0}},
      {"negative size", region(10, 10, -5, 10), {10, 10, 0, 0}},
      {"second monitor", monitor("\\\\.\\DISPLAY2"), {640, 0, 640, 720}},
      {"monitor by name", monitor("right"), {640, 0, 640, 720}},
      {"unknown monitor: the first", monitor("\\\\.\\DISPLAY9"), {0, 0, 640, 720}},
      {"sizes at the end of int", region(10, 20, 2147483647, 2147483647), {10, 20, 1270, 700}},
      {"position at the end of int", region(2147483647, 0, 2147483647, 10), {0, 0, 0, 0}},
      {"position at the start of int", region(-2147483647 - 1, 0, 2147483647, 10), {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rect r = ChooseArea(c.config, 1280, 720, monitors);
    EXPECT_EQ(r.width, c.expected.width);
    EXPECT_EQ(r.height, c.expected.height);
    // An empty area has no meaningful position, so x and y are compared only when some width is
    // expected.
    if (c.expected.width > 0) {
      EXPECT_EQ(r.x, c.expected.x);
      EXPECT_EQ(r.y, c.expected.y);
    }
  }
  EXPECT_EQ(ChooseArea(monitor("left"), 1280, 720, {}).width, 1280);  // no monitors known: the screen
}

class RecorderConfigTest : public testsupport::TempEnvTest {};

// The shipped template and the initial values in RecorderConfig must agree, so a default changed
// in one place fails here. The fields are compared one by one, so a new field needs its own line.
TEST_F(RecorderConfigTest, TheTemplateGivesTheBuiltInDefaults) {
  const LoadedConfig from_template = LoadRecorderConfig(KV_RECORDER_TEMPLATE);
  // An unreadable file yields the defaults as well, so without this check the comparisons below
  // could pass even if the template had never been read.
  EXPECT_EQ(from_template.problem, "");
  const RecorderConfig defaults;
  const RecorderConfig& t = from_template.config;
  EXPECT_EQ(t.frame_rate, defaults.frame_rate);
  EXPECT_EQ(t.area, defaults.area);
  EXPECT_EQ(t.region_left, defaults.region_left);
  EXPECT_EQ(t.region_top, defaults.region_top);
  EXPECT_EQ(t.region_width, defaults.region_width);
  EXPECT_EQ(t.region_height, defaults.region_height);
  EXPECT_EQ(t.monitor, defaults.monitor);
  EXPECT_EQ(t.skip_duplicates, defaults.skip_duplicates);
  EXPECT_EQ(t.keyframe_interval, defaults.keyframe_interval);
  EXPECT_EQ(t.cursor, defaults.cursor);
  EXPECT_EQ(t.time_limit_ms, defaults.time_limit_ms);
  EXPECT_EQ(t.free_space_warning_mb, defaults.free_space_warning_mb);
}

TEST_F(RecorderConfigTest, MissingOrMalformedFilesGiveTheDefaultsWithAReason) {
  EXPECT_EQ(LoadRecorderConfig("").problem, "");
  const std::string missing = PathIn("missing.xml");
  EXPECT_EQ(LoadRecorderConfig(missing).problem,
            "the recorder configuration " + missing + " could not be read; using the defaults");
  // The XML breaks off inside a tag. Only the presence of a reason is checked, since its wording
  // isn't fixed here as it is for the missing file.
  testsupport::WriteFileBytes(PathIn("bad.xml"), "<Application><Program");
  const LoadedConfig bad = LoadRecorderConfig(PathIn("bad.xml"));
  EXPECT_NE(bad.problem, "");
  EXPECT_EQ(bad.config.frame_rate, 13.0);
}

TEST_F(RecorderConfigTest, ValuesAreReadAndKeptInRange) {
  // FPSGDI is deliberately above the limit. Both duplicate settings are switched off together, so
  // this test doesn't show what one of them does alone.
  testsupport::WriteFileBytes(PathIn("c.xml"),
      "<?xml version=\"1.0\"?><Application Name=\"Kavrel5 Recorder\"><Program Name=\"\"><Configuration>"
      "<Value Name=\"FPSGDI\" Type=\"Float\"><Contents>500</Contents></Value>"
      "<Value Name=\"RecordAreaMode\" Type=\"Integer\"><Contents>1</Contents></Value>"
      "<Value Name=\"RegSelWidth\" Type=\"Integer\"><Contents>320</Contents></Value>"
      "<Value Name=\"MinimizeDuplicateFrames\" Type=\"Boolean\"><Contents>false</Contents></Value>"
      "<Value Name=\"RemoveDuplicates\" Type=\"Boolean\"><Contents>false</Contents></Value>"
      "<Value Name=\"RecordCursor\" Type=\"Boolean\"><Contents>false</Contents></Value>"
      "<Value Name=\"RecordForChecked\" Type=\"Boolean\"><Contents>true</Contents></Value>"
      "<Value Name=\"RecordForMins\" Type=\"Integer\"><Contents>2</Contents></Value>"
      "<Value Name=\"WarnWhenFreeSpaceLessThan\" Type=\"Boolean\"><Contents>false</Contents></Value>"
      "</Configuration></Program></Application>");
  const LoadedConfig loaded = LoadRecorderConfig(PathIn("c.xml"));
  EXPECT_EQ(loaded.problem, "");
  // 500 is pulled down to the upper limit of 60 without the file counting as a problem.
  EXPECT_EQ(loaded.config.frame_rate, 60.0);
  EXPECT_EQ(loaded.config.area, AreaMode::kRegion);
  EXPECT_EQ(loaded.config.region_width, 320);
  EXPECT_FALSE(loaded.config.skip_duplicates);
  EXPECT_FALSE(loaded.config.cursor);
  EXPECT_EQ(loaded.config.time_limit_ms, 2 * 60 * 1000);
  // Switching the warning off is stored as a threshold of 0 rather than in a separate flag.
  EXPECT_EQ(loaded.config.free_space_warning_mb, 0);
}

// Values that are no number or out of range: each is kept in range, and a note says which value
// and what was used instead.
TEST_F(RecorderConfigTest, OddNumbersAreKeptInRangeWithANote) {
  struct Case {
    const char* name;
    const char* type;
    const char* text;
    // Returning double lets integers, the frame rate and the area mode share one table. An int
    // converts to double exactly, so the equality check below is sound.
    std::function<double(const RecorderConfig&)> field;
    double used;
    std::string note;  // empty: used as written
  };
  // A number outside its range moves to the nearer limit, but text that isn't a valid number gives
  // the default: "abc" becomes 13, and "2.5" becomes 50 instead of being rounded. RecordAreaMode
  // is the exception, as 7 falls back to 0 and not to the nearer 2. The RegSelLeft value doesn't
  // fit in 32 bits, so it must be read wider before it is limited.
  const Case cases[] = {
      {"RegSelWidth", "Integer", "2147483647", [](const RecorderConfig& c) { return c.region_width; }, 65536,
       "RegSelWidth 2147483647 is out of range (0 to 65536); 65536 is used"},
      {"RegSelLeft", "Int64", "-9999999999", [](const RecorderConfig& c) { return c.region_left; }, -65536,
       "RegSelLeft -9999999999 is out of range (-65536 to 65536); -65536 is used"},
      {"RegSelTop", "Integer", "300", [](const RecorderConfig& c) { return c.region_top; }, 300, ""},
      {"FPSGDI", "Float", "0", [](const RecorderConfig& c) { return c.frame_rate; }, 1,
       "FPSGDI 0 is out of range (1 to 60); 1 is used"},
      {"FPSGDI", "String", "abc", [](const RecorderConfig& c) { return c.frame_rate; }, 13,
       "FPSGDI \"abc\" is not a number; 13 is used"},
      {"FPSGDI", "Float", "29.97", [](const RecorderConfig& c) { return c.frame_rate; }, 29.97, ""},
      {"KeyFramesFrequency", "Integer", "0", [](const RecorderConfig& c) { return c.keyframe_interval; }, 1,
       "KeyFramesFrequency 0 is out of range (1 to 1000); 1 is used"},
      {"KeyFramesFrequency", "String", "2.5", [](const RecorderConfig& c) { return c.keyframe_interval; }, 50,
       "KeyFramesFrequency \"2.5\" is not a whole number; 50 is used"},
      {"RecordAreaMode", "Integer", "7", [](const RecorderConfig& c) { return static_cast<int>(c.area); }, 0,
       "RecordAreaMode 7 is out of range (0 to 2); 0 is used"},
      {"WarnWhenFreeSpaceLessThanMbs", "Integer", "-1", [](const RecorderConfig& c) { return c.free_space_warning_mb; },
       0, "WarnWhenFreeSpaceLessThanMbs -1 is out of range (0 to 2147483647); 0 is used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.text);
    // The file is rewritten with a single value in each round, so a note can only come from the
    // value under test.
    testsupport::WriteFileBytes(PathIn("c.xml"),
        std::string("<?xml version=\"1.0\"?><Application Name=\"Kavrel5 Recorder\"><Program Name=\"\"><Configuration>") +
        "<Value Name=\"" + c.name + "\" Type=\"" + c.type + "\"><Contents>" + c.text + "</Contents></Value>" +
        "</Configuration></Program></Application>");
    const LoadedConfig loaded = LoadRecorderConfig(PathIn("c.xml"));
    ASSERT_EQ(loaded.problem, "");
    EXPECT_EQ(c.field(loaded.config), c.used);
    // Comparing the whole list also catches a surplus note, or a note on a value that was fine.
    EXPECT_EQ(loaded.notes, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
  }
  // Hours and minutes at the end of int make a time limit without overflow.
  testsupport::WriteFileBytes(PathIn("c.xml"),
      "<?xml version=\"1.0\"?><Application Name=\"Kavrel5 Recorder\"><Program Name=\"\"><Configuration>"
      "<Value Name=\"RecordForChecked\" Type=\"Boolean\"><Contents>true</Contents></Value>"
      "<Value Name=\"RecordForHours\" Type=\"Integer\"><Contents>2147483647</Contents></Value>"
      "<Value Name=\"RecordForMins\" Type=\"Integer\"><Contents>2147483647</Contents></Value>"
      "</Configuration></Program></Application>");
  // Hours count 60 minutes each, so the total is 2147483647 * 61 minutes. In milliseconds that is
  // about 7.9e15, far beyond int but well within int64_t.
  EXPECT_EQ(LoadRecorderConfig(PathIn("c.xml")).config.time_limit_ms, (int64_t{2147483647} * 61) * 60 * 1000);
}

class RuntimeFolderTest : public testsupport::TempEnvTest {};

TEST_F(RuntimeFolderTest, TheFolderIsPrivateAndChecked) {
  setenv("XDG_RUNTIME_DIR", Root().c_str(), 1);
  const RuntimePaths paths = RuntimePathsFromEnvironment();
  EXPECT_EQ(paths.socket, Root() + "/kvrecorder/control");
  // An empty optional means the folder is ready; otherwise it holds the reason for refusal.
  EXPECT_FALSE(PrepareRuntimeFolder(paths).has_value());
  struct stat info {};
  ASSERT_EQ(stat(paths.folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A folder that already exists with wider rights is reported, not silently accepted.
  chmod(paths.folder.c_str(), 0755);
  EXPECT_EQ(PrepareRuntimeFolder(paths), paths.folder + " is open to other users");
  fs::remove(paths.folder);
  // The link leads to a real folder, so a check that followed links would accept it. The old
  // folder has to be removed first to free the name.
  fs::create_directory_symlink(Root(), paths.folder);
  EXPECT_EQ(PrepareRuntimeFolder(paths), paths.folder + " is not a folder");
  unsetenv("XDG_RUNTIME_DIR");
  // Without the variable the path falls back to /tmp, where the user id keeps different users'
  // folders apart.
  EXPECT_EQ(RuntimePathsFromEnvironment().folder, "/tmp/kvrecorder-" + std::to_string(getuid()));
  // A relative path would depend on the current directory, so it is treated as if the variable
  // were unset.
  setenv("XDG_RUNTIME_DIR", "relative", 1);
  EXPECT_EQ(RuntimePathsFromEnvironment().folder, "/tmp/kvrecorder-" + std::to_string(getuid()));
  // The environment belongs to the whole test process, so the odd value must not remain for later
  // tests.
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
