// TKVPLAYERAPI and the export sequence against the stand-in KVPLAYERAPI.dll.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>

#include "binding_fixture.h"
#include "controller/export_sequence.h"
#include "controller/player_binding.h"

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

const std::string kCreate = "KVPLAYERAPI CreateInstance {815FAF71-694C-48E6-B3B1-5A6541A5F7E5} -> 0";
const std::string kRelease = "KVPLAYERAPI Release -> 0";
// The separator of the paths the export sequence builds.
const std::string kSep = testsupport::NativePath("/");

class PlayerBindingTest : public bindingtest::BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    testsupport::WriteFileBytes(Movie(), "KV stand-in movie\nrecorder config: null\n");
  }
  void RegisterPlayer() {
    Register(KVPLAYERAPI_PATH);
    ClearLog();
  }
  std::string Movie() const { return PathIn("movies/temp.kvr"); }
  std::string Out() const { return PathIn("out"); }
  // A string as the stand-in logs it: quoted, with '"' and '\' escaped.
  std::string Q(const std::string& s) const {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  // Options that export the formats given into Out().
  kvcmd::KVCmdOptions Options(bool avi, bool wmv, bool swf) const {
    kvcmd::KVCmdOptions options;
    options.SetDefaultSavePath(Out());
    options.SetSaveAVI(avi);
    options.SetSaveWMV(wmv);
    options.SetSaveSWF(swf);
    return options;
  }
};

// RegisterPlayer is deliberately not called, so no object can be created. Each method must then
// return -1, the code that ReportPlayerError turns into the "not initialised" line.
TEST_F(PlayerBindingTest, WithoutTheServerEveryCallGivesMinusOne) {
  kvcmd::TKVPLAYERAPI player;
  EXPECT_FALSE(player.IsCreated());
  EXPECT_EQ(player.StartPlayer(0, nullptr, 1), -1);
  EXPECT_EQ(player.ClosePlayer(), -1);
  EXPECT_EQ(player.OpenMovie(Movie()), -1);
  EXPECT_EQ(player.CloseMovie(), -1);
  EXPECT_EQ(player.ExportFlash("a.swf", ""), -1);
  EXPECT_EQ(player.ExportAVI("a.avi", ""), -1);
  EXPECT_EQ(player.ExportWMV("a.wmv", ""), -1);
}

TEST_F(PlayerBindingTest, EachCallReachesItsSlotWithItsArguments) {
  RegisterPlayer();
  std::filesystem::create_directories(Out());
  const std::string avi = Out() + "/a \"b\"; \xC3\xA9.avi";
  {
    kvcmd::TKVPLAYERAPI player;
    ASSERT_TRUE(player.IsCreated());
    EXPECT_EQ(player.StartPlayer(0, reinterpret_cast<void*>(uintptr_t{0x1234}), 1), 0);
    EXPECT_EQ(player.OpenMovie(Movie()), 0);
    EXPECT_EQ(player.ExportAVI(avi, ""), 0);
    EXPECT_EQ(player.ExportWMV(Out() + "/m.wmv", "/cfg/wmv.xml"), 0);
    EXPECT_EQ(player.ExportFlash(Out() + "/m.swf", "/cfg/swf.xml"), 0);
    EXPECT_EQ(player.CloseMovie(), 0);
    EXPECT_EQ(player.ClosePlayer(), 0);
  }
  EXPECT_THAT(LogLines(),
              ElementsAre(kCreate, "KVPLAYERAPI StartPlayer 0 4660 1 -> 0",
                          "KVPLAYERAPI OpenMovie " + Q(Movie()) + " -> 0",
                          "KVPLAYERAPI ExportAVI " + Q(avi) + " \"\" -> 0",
                          "KVPLAYERAPI ExportWMV " + Q(Out() + "/m.wmv") + " \"/cfg/wmv.xml\" -> 0",
                          "KVPLAYERAPI ExportFlash " + Q(Out() + "/m.swf") + " \"/cfg/swf.xml\" -> 0",
                          "KVPLAYERAPI CloseMovie -> 0", "KVPLAYERAPI ClosePlayer -> 0", kRelease));
  EXPECT_EQ(testsupport::ReadFileBytes(avi),
            "KV stand-in AVI export\nmovie: " + Q(Movie()) + "\nconfig: \"\"\n");
  EXPECT_EQ(testsupport::ReadFileBytes(Out() + "/m.swf"),
            "KV stand-in Flash export\nmovie: " + Q(Movie()) + "\nconfig: \"/cfg/swf.xml\"\n");
}

TEST_F(PlayerBindingTest, ExportSequenceWritesEachChosenFormatToItsFirstFreeName) {
  RegisterPlayer();
  testsupport::WriteFileBytes(Out() + kSep + "Movie.avi", "older export");
  kvcmd::KVCmdOptions options = Options(true, true, true);
  options.SetAVIConfigFile("/cfg/avi.xml");
  options.SetSWFFileName(Out() + kSep + "Clip9.swf");
  kvcmd::RunExportSequence(options, Movie(), reinterpret_cast<void*>(uintptr_t{77}));

  EXPECT_EQ(Console(), "Info:  Initialize Kavrel Player\n"
                       "Info:  Open movie: " + Movie() + "\n"
                       "Info:  Save AVI file: " + Out() + kSep + "Movie1.avi\n"
                       "Info:  Save WMV file:" + Out() + kSep + "Movie.wmv\n"
                       "Info:  Save Flash file:" + Out() + kSep + "Clip9.swf\n");
  EXPECT_THAT(LogLines(),
              ElementsAre(kCreate, "KVPLAYERAPI StartPlayer 0 77 1 -> 0",
                          "KVPLAYERAPI OpenMovie " + Q(Movie()) + " -> 0",
                          "KVPLAYERAPI ExportAVI " + Q(Out() + kSep + "Movie1.avi") + " \"/cfg/avi.xml\" -> 0",
                          "KVPLAYERAPI ExportWMV " + Q(Out() + kSep + "Movie.wmv") + " \"\" -> 0",
                          "KVPLAYERAPI ExportFlash " + Q(Out() + kSep + "Clip9.swf") + " \"\" -> 0",
                          "KVPLAYERAPI CloseMovie -> 0", "KVPLAYERAPI ClosePlayer -> 0", kRelease));
  EXPECT_EQ(testsupport::ReadFileBytes(Out() + kSep + "Movie.avi"), "older export");
  EXPECT_TRUE(testsupport::PathExists(Out() + kSep + "Movie1.avi"));
  EXPECT_TRUE(testsupport::PathExists(Out() + kSep + "Movie.wmv"));
  EXPECT_TRUE(testsupport::PathExists(Out() + kSep + "Clip9.swf"));
}

TEST_F(PlayerBindingTest, ExportSequenceOnlyTouchesTheChosenFormats) {
  RegisterPlayer();
  std::filesystem::create_directories(Out());
  kvcmd::RunExportSequence(Options(false, true, false), Movie(), nullptr);
  EXPECT_EQ(Console(), "Info:  Initialize Kavrel Player\n"
                       "Info:  Open movie: " + Movie() + "\n"
                       "Info:  Save WMV file:" + Out() + kSep + "Movie.wmv\n");
  EXPECT_THAT(LogLines(), ElementsAre(kCreate, "KVPLAYERAPI StartPlayer 0 0 1 -> 0",
                                      "KVPLAYERAPI OpenMovie " + Q(Movie()) + " -> 0",
                                      "KVPLAYERAPI ExportWMV " + Q(Out() + kSep + "Movie.wmv") + " \"\" -> 0",
                                      "KVPLAYERAPI CloseMovie -> 0", "KVPLAYERAPI ClosePlayer -> 0",
                                      kRelease));
}

// The player is not registered here. The "Initialize" line still comes out before the error, and
// the log file is never made, which LogLines reports as an empty list.
TEST_F(PlayerBindingTest, ExportSequenceWithoutThePlayerPrintsOneErrorAndCallsNothingElse) {
  kvcmd::RunExportSequence(Options(true, true, true), Movie(), nullptr);
  EXPECT_EQ(Console(), "Info:  Initialize Kavrel Player\n"
                       "Error: IKVAPI interface was not initialised.\n");
  EXPECT_THAT(LogLines(), ElementsAre());
}

// How each failing step changes the rest of the sequence.
TEST_F(PlayerBindingTest, ExportSequenceFailures) {
  RegisterPlayer();
  std::filesystem::create_directories(Out());
  const std::string init = "Info:  Initialize Kavrel Player\n";
  const std::string open = "Info:  Open movie: " + Movie() + "\n";
  const std::string avi_line = "Info:  Save AVI file: " + Out() + kSep + "Movie.avi\n";
  const std::string wmv_line = "Info:  Save WMV file:" + Out() + kSep + "Movie.wmv\n";
  const std::string start = "KVPLAYERAPI StartPlayer 0 0 1";
  const std::string open_call = "KVPLAYERAPI OpenMovie " + Q(Movie());
  const std::string avi_call = "KVPLAYERAPI ExportAVI " + Q(Out() + kSep + "Movie.avi") + " \"\"";
  const std::string wmv_call = "KVPLAYERAPI ExportWMV " + Q(Out() + kSep + "Movie.wmv") + " \"\"";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> chosen;
    std::string console;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"start fails: nothing else, not even ClosePlayer",
       {{"StartPlayer", "102"}},
       init + "Error: KVAPI was unable to run KV Player.\n",
       {kCreate, start + " -> 102", kRelease}},
      {"open fails: no exports, no CloseMovie, but ClosePlayer",
       {{"OpenMovie", "110"}},
       init + open + "Error: The movie uses newer format.\n",
       {kCreate, start + " -> 0", open_call + " -> 110", "KVPLAYERAPI ClosePlayer -> 0", kRelease}},
      {"a failed export is reported and the next one still runs",
       {{"ExportAVI", "108"}},
       init + open + avi_line + "Error: \n" + wmv_line,
       {kCreate, start + " -> 0", open_call + " -> 0", avi_call + " -> 108", wmv_call + " -> 0",
        "KVPLAYERAPI CloseMovie -> 0", "KVPLAYERAPI ClosePlayer -> 0", kRelease}},
      {"closing failures are reported one by one",
       {{"CloseMovie", "105"}, {"ClosePlayer", "1"}},
       init + open + avi_line + wmv_line + "Error: KVAPI is not executing a command.\n" +
           "Error: Generic KVAPI error occured.\n",
       {kCreate, start + " -> 0", open_call + " -> 0", avi_call + " -> 0", wmv_call + " -> 0",
        "KVPLAYERAPI CloseMovie -> 105", "KVPLAYERAPI ClosePlayer -> 1", kRelease}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Out());
    std::filesystem::create_directories(Out());
    ClearLog();
    const std::string console_before = Console();
    for (const auto& [entry, result] : c.chosen) Choose(entry, result);
    kvcmd::RunExportSequence(Options(true, true, false), Movie(), nullptr);
    for (const auto& [entry, result] : c.chosen) unsetenv(("KV_STANDIN_RESULT_" + entry).c_str());
    EXPECT_EQ(Console().substr(console_before.size()), c.console);
    EXPECT_THAT(LogLines(), ElementsAreArray(c.calls));
  }
}

TEST_F(PlayerBindingTest, AMissingMovieIsReportedByThePlayer) {
  RegisterPlayer();
  kvcmd::RunExportSequence(Options(true, false, false), PathIn("no movie.kvr"), nullptr);
  EXPECT_EQ(Console(), "Info:  Initialize Kavrel Player\n"
                       "Info:  Open movie: " + PathIn("no movie.kvr") + "\n"
                       "Error: KVAPI was unable to process command.\n");
}

}  // namespace
