// The whole road as an installation would run it: a copy of KVCmd in a folder of its own, with
// regsvr32 and the stand-in servers beside it, checked against the servers' call log, the class
// registry and the exact console output. The regsvr32 beside KVCmd is a script that records how
// it was started and then runs the real one, so a test sees every registration process.
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/file_util.h"
#include "support/run_process.h"
#include "support/standin_log.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::NativePath;
using testsupport::ProcessResult;
using testsupport::ReadFileBytes;
using testsupport::StandinQuoted;
using testsupport::WriteFileBytes;

using Env = std::map<std::string, std::optional<std::string>>;

const char kRegister[] = "Info:  Register KVCmd application.\n";
const char kUnregister[] = "Info:  Unregister KVCmd application.\n";
const char kNoInterface[] = "Error: IKVAPI interface was not initialised.\n";

// Characters a shell, a quoting layer or a narrow/wide conversion would get wrong: spaces,
// quotes, a semicolon, a dollar sign, a percent sign, Latin and CJK text and a character
// outside the Basic Multilingual Plane (a surrogate pair in UTF-16).
const std::string kOdd = "a b; \"q\" 'x' $HOME 100%s \xC3\xA9\xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9D\x84\x9E";

// The separator of the paths KVCmd builds.
const std::string kSep = NativePath("/");

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string RegistryEntry(const std::string& data_home, const char* clsid) {
  return data_home + "/com/CLSID/" + clsid + "/InprocServer32";
}
const char kRecorderClass[] = "{8320BDC5-9097-4353-A73C-6697F11D4CAB}";
const char kPlayerClass[] = "{9011568A-520F-40C3-81B7-19F1755B12D2}";

class KVCmdRoadTest : public testsupport::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    fs::create_directories(Install());
    fs::copy_file(KVCMD_PATH, Program());
    fs::copy_file(KVAPI_PATH, Install() + "/KVAPI.dll");
    fs::copy_file(KVPLAYERAPI_PATH, Install() + "/KVPLAYERAPI.dll");
#if !defined(_WIN32)  // Windows registers with the system's regsvr32, not one beside KVCmd
    fs::copy_file(REGSVR32_PATH, PathIn("regsvr32.real"));
    WriteFileBytes(Install() + "/regsvr32",
                   "#!/bin/sh\n"
                   "{ printf '%s' 'regsvr32'; printf ' [%s]' \"$@\"; echo; } >> \"$KV_REGSVR32_RECORD\"\n"
                   "exec \"$KV_REGSVR32_REAL\" \"$@\"\n");
    fs::permissions(Install() + "/regsvr32", fs::perms::owner_all);
#endif
    // The recorder's folder for the temporary movie, as the recorder would have made it.
    fs::create_directories(ConfigHome() + "/Nortwick");
  }

  // The installation folder; its name alone is a test of how the library paths are passed on.
  // Windows allows no '"' in a name.
#if defined(_WIN32)
  std::string Install() const { return PathIn("Program Files; KV"); }
#else
  std::string Install() const { return PathIn("Program Files; \"KV\" \xC3\xA9"); }
#endif
  // The installed copy of KVCmd, named as the build names it.
  std::string Program() const {
    return Install() + "/" + fs::path(KVCMD_PATH).filename().string();
  }

  // Runs the installed KVCmd in the test folder with the stand-ins logging into calls.log.
  ProcessResult Run(const std::vector<std::string>& args, const Env& env = {}) {
    std::vector<std::string> argv{Program()};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunOptions options;
    options.cwd = Root();
    options.env = env;
    options.env["KV_STANDIN_LOG"] = PathIn("calls.log");
    options.env["KV_STANDIN_STATE"] = PathIn("state");
    options.env["KV_REGSVR32_RECORD"] = PathIn("regsvr32.txt");
    options.env["KV_REGSVR32_REAL"] = PathIn("regsvr32.real");
    fs::create_directories(PathIn("state"));
    ProcessResult result = testsupport::RunProcess(argv[0], argv, options);
    EXPECT_EQ(result.err, "");
    return result;
  }

  // The stand-ins' log lines, and the regsvr32 starts, since the last Clear().
  std::vector<std::string> Log() const { return Lines(ReadIfThere(PathIn("calls.log"))); }
  std::vector<std::string> Registrations() const {
    return Lines(ReadIfThere(PathIn("regsvr32.txt")));
  }
  // Only the log lines of `entry`.
  std::vector<std::string> LogOf(const std::string& entry) const {
    std::vector<std::string> lines;
    for (const std::string& line : Log()) {
      if (line.find(" " + entry + " ") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  void Clear() const {
    fs::remove(PathIn("calls.log"));
    fs::remove(PathIn("regsvr32.txt"));
  }

  static std::string ReadIfThere(const std::string& path) {
    return fs::exists(path) ? ReadFileBytes(path) : "";
  }

  std::string TempMovie() const { return NativePath(ConfigHome() + "/Nortwick/temp.kvr"); }
  std::string Exports() const { return NativePath(Documents() + "/NW Kavrel Exports"); }
  void StartRecording() {
    ASSERT_EQ(Run({"/start"}).exit_code, 0);
    Clear();
  }
};

TEST_F(KVCmdRoadTest, EveryRunRegistersBothServersBesideTheProgramFirst) {
  const std::string player = Install() + "/KVPLAYERAPI.dll";
  const std::string recorder = Install() + "/KVAPI.dll";
  const std::vector<std::string> runs[] = {
      {}, {"/save-config"}, {"/export-configs", "templates"}, {"/isrecording"}, {"/stop"}};
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args.empty() ? "usage" : args[0]);
    Clear();
    EXPECT_EQ(Run(args).exit_code, 0);
    // One silent registration process per library, the player first, with the paths unquoted.
    EXPECT_THAT(Registrations(), ElementsAre("regsvr32 [/s] [" + player + "]",
                                             "regsvr32 [/s] [" + recorder + "]"));
    const std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "KVPLAYERAPI DllRegisterServer " + StandinQuoted(player) + " -> 0");
    EXPECT_EQ(log[1], "KVAPI DllRegisterServer " + StandinQuoted(recorder) + " -> 0");
  }
  EXPECT_EQ(ReadFileBytes(RegistryEntry(DataHome(), kRecorderClass)), recorder + "\n");
  EXPECT_EQ(ReadFileBytes(RegistryEntry(DataHome(), kPlayerClass)), player + "\n");
}

TEST_F(KVCmdRoadTest, WithoutTheRecorderServerNothingRegistersItAndEveryActionFailsOnce) {
  fs::remove(Install() + "/KVAPI.dll");
  struct Case {
    std::vector<std::string> args;
    Env env;
  } cases[] = {
      {{"/start"}, {}},
      {{"/isrecording"}, {{"KV_STANDIN_RECORDING", "1"}}},
      {{"/stop", "/save-kvr", "/save-avi"}, {}},
      {{"/exit"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Clear();
    ProcessResult result = Run(c.args, c.env);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, std::string(kRegister) + kNoInterface);
    EXPECT_THAT(Registrations(),
                ElementsAre("regsvr32 [/s] [" + Install() + "/KVPLAYERAPI.dll]"));
    // Only the player's registration reached a server; no player object was made either.
    EXPECT_THAT(Log(), ElementsAre("KVPLAYERAPI DllRegisterServer " +
                                   StandinQuoted(Install() + "/KVPLAYERAPI.dll") + " -> 0"));
  }
  EXPECT_FALSE(fs::exists(RegistryEntry(DataHome(), kRecorderClass)));

  // Without either library no registration process starts at all.
  fs::remove(Install() + "/KVPLAYERAPI.dll");
  Clear();
  EXPECT_EQ(Run({"/pause"}).out, std::string(kRegister) + kNoInterface);
  EXPECT_THAT(Registrations(), IsEmpty());
}

TEST_F(KVCmdRoadTest, ARecorderRegisteredElsewhereIsStillReached) {
  // Installed once from another folder: the registry entry is what counts, not the file here.
  WriteFileBytes(RegistryEntry(DataHome(), kRecorderClass), std::string(KVAPI_PATH) + "\n");
  fs::remove(Install() + "/KVAPI.dll");
  ProcessResult result = Run({"/isrecording"}, {{"KV_STANDIN_RECORDING", "1"}});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out,
            std::string(kRegister) + "Info:  Check if recording.\n" + kUnregister);
  EXPECT_EQ(Registrations().size(), 1u);
}

TEST_F(KVCmdRoadTest, ExportsWithoutAConfigurationGetAnEmptyTextAndFailuresDoNotStopTheNext) {
  fs::create_directories(Exports());
  StartRecording();
  ProcessResult result = Run({"/stop", "/save-avi", "/save-wmv", "/save-swf", "/swf-config",
                              "flash.xml"},
                             {{"KV_STANDIN_RESULT_ExportAVI", "108"}});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, std::string(kRegister) + "Info:  Stop recording.\n" +
                            "Info:  Initialize Kavrel Player\n" +
                            "Info:  Open movie: " + TempMovie() + "\n" +
                            "Info:  Save AVI file: " + Exports() + kSep + "Movie.avi\n" +
                            "Error: \n" +  // 108 has no text
                            "Info:  Save WMV file:" + Exports() + kSep + "Movie.wmv\n" +
                            "Info:  Save Flash file:" + Exports() + kSep + "Movie.swf\n" + kUnregister);
  EXPECT_THAT(LogOf("ExportAVI"),
              ElementsAre("KVPLAYERAPI ExportAVI " + StandinQuoted(Exports() + kSep + "Movie.avi") + " \"\" -> 108"));
  EXPECT_THAT(LogOf("ExportWMV"),
              ElementsAre("KVPLAYERAPI ExportWMV " + StandinQuoted(Exports() + kSep + "Movie.wmv") + " \"\" -> 0"));
  EXPECT_THAT(LogOf("ExportFlash"),
              ElementsAre("KVPLAYERAPI ExportFlash " + StandinQuoted(Exports() + kSep + "Movie.swf") + " " +
                          StandinQuoted(NativePath(Root() + "/flash.xml")) + " -> 0"));
  EXPECT_FALSE(fs::exists(Exports() + kSep + "Movie.avi"));
  EXPECT_EQ(ReadFileBytes(Exports() + kSep + "Movie.wmv"),
            "KV stand-in WMV export\nmovie: " + StandinQuoted(TempMovie()) + "\nconfig: \"\"\n");
}

TEST_F(KVCmdRoadTest, ThePlayerOpensTheSavedCopyOrTheTemporaryMovieWhenTheCopyFailed) {
  struct Case {
    const char* name;
    bool exports_folder;  // without it the copy into it fails
    std::string opened;
  } cases[] = {
      {"copy saved", true, Exports() + kSep + "Movie.kvr"},
      {"copy failed", false, TempMovie()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Exports());
    if (c.exports_folder) fs::create_directories(Exports());
    StartRecording();
    ProcessResult result = Run({"/stop", "/save-kvr", "/save-swf", "clip.swf"});
    EXPECT_EQ(result.out,
              std::string(kRegister) + "Info:  Stop recording.\n" + "Info:  Save KVR file: " +
                  Exports() + kSep + "Movie.kvr\n" +
                  (c.exports_folder ? "" : "Error: Unable to copy KVR file.\n") +
                  "Info:  Initialize Kavrel Player\n" + "Info:  Open movie: " + c.opened + "\n" +
                  "Info:  Save Flash file:clip.swf\n" + kUnregister);
    EXPECT_THAT(LogOf("OpenMovie"), ElementsAre("KVPLAYERAPI OpenMovie " + StandinQuoted(c.opened) + " -> 0"));
    EXPECT_EQ(ReadFileBytes(PathIn("clip.swf")),
              "KV stand-in Flash export\nmovie: " + StandinQuoted(c.opened) + "\nconfig: \"\"\n");
    fs::remove(PathIn("clip.swf"));
  }
}

TEST_F(KVCmdRoadTest, PathsReachTheServersUnchanged) {
  // The per-user folder, and so the temporary movie, sits below a folder with every odd character.
  const std::string config_home = PathIn("config " + kOdd);
  const std::string temp_movie = config_home + "/Nortwick/temp.kvr";
  fs::create_directories(config_home + "/Nortwick");
  const Env env = {{"XDG_CONFIG_HOME", config_home}};

  const std::string recorder_config = "rec " + kOdd + ".xml";
  WriteFileBytes(PathIn(recorder_config), "<recorder/>");
  ProcessResult start = Run({"/start", "/recorder-config", recorder_config}, env);
  EXPECT_EQ(start.out, std::string(kRegister) + "Info:  Start recording.\n" + kUnregister);
  EXPECT_THAT(LogOf("StartRecording"),
              ElementsAre("KVAPI StartRecording " + StandinQuoted(temp_movie) + " " +
                          StandinQuoted(Root() + "/" + recorder_config) + " -> 0"));

  // Output names stay as given (relative ones relative); configuration names become absolute.
  fs::create_directories(PathIn("out " + kOdd));
  const std::string kvr = "movie " + kOdd + ".kvr";
  const std::string avi = PathIn("out " + kOdd + "/clip " + kOdd + ".avi");
  const std::string wmv = "back\\slash " + kOdd + ".wmv";
  const std::string avi_config = "avi " + kOdd + ".xml";
  Clear();
  ProcessResult stop = Run({"/stop", "/save-kvr", kvr, "/save-avi", avi, "/avi-config",
                            avi_config, "/save-wmv", wmv},
                           env);
  EXPECT_EQ(stop.exit_code, 0);
  EXPECT_EQ(stop.out, std::string(kRegister) + "Info:  Stop recording.\n" +
                          "Info:  Save KVR file: " + kvr + "\n" +
                          "Info:  Initialize Kavrel Player\n" + "Info:  Open movie: " + kvr +
                          "\n" + "Info:  Save AVI file: " + avi + "\n" + "Info:  Save WMV file:" +
                          wmv + "\n" + kUnregister);
  EXPECT_THAT(LogOf("OpenMovie"), ElementsAre("KVPLAYERAPI OpenMovie " + StandinQuoted(kvr) + " -> 0"));
  EXPECT_THAT(LogOf("ExportAVI"), ElementsAre("KVPLAYERAPI ExportAVI " + StandinQuoted(avi) + " " +
                                              StandinQuoted(Root() + "/" + avi_config) + " -> 0"));
  EXPECT_THAT(LogOf("ExportWMV"), ElementsAre("KVPLAYERAPI ExportWMV " + StandinQuoted(wmv) + " \"\" -> 0"));

  // The files are where the names say: the copy of the recorder's movie and the two exports.
  EXPECT_EQ(ReadFileBytes(PathIn(kvr)), ReadFileBytes(temp_movie));
  EXPECT_EQ(ReadFileBytes(temp_movie), "KV stand-in movie\nrecorder config: " +
                                           StandinQuoted(Root() + "/" + recorder_config) + "\n");
  EXPECT_EQ(ReadFileBytes(avi), "KV stand-in AVI export\nmovie: " + StandinQuoted(kvr) + "\nconfig: " +
                                    StandinQuoted(Root() + "/" + avi_config) + "\n");
  EXPECT_TRUE(fs::exists(PathIn(wmv)));
}

}  // namespace
