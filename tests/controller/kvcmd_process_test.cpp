// KVCmd run as a separate process, beside the stand-in recorder and player servers, with HOME
// and the XDG folders pointed into a temporary folder.
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expected_usage.h"
#include "support/file_util.h"
#include "support/run_process.h"
#include "support/standin_log.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::NativePath;
using testsupport::ProcessResult;
using testsupport::ReadFileBytes;
using testsupport::StandinQuoted;
using testsupport::WriteFileBytes;

using Env = std::map<std::string, std::optional<std::string>>;


// Runs that get a recorder object have their output framed by this line and kUnregister, while a
// usage or save-config run prints neither. Both are plain char arrays, so expected texts wrap the
// first one in std::string before joining it to another literal.
const char kRegister[] = "Info:  Register KVCmd application.\n";
const char kUnregister[] = "Info:  Unregister KVCmd application.\n";

// The separator of the paths KVCmd builds.
const std::string kSep = NativePath("/");

// Splits at '\n' and drops the newline. A final newline adds no empty element, so "a\nb\n" gives
// {"a", "b"}, and empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class KVCmdProcessTest : public testsupport::TempEnvTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the folder made next belongs inside the temporary
    // environment it prepares.
    TempEnvTest::SetUp();
    // The folder of the temporary movie, as an earlier run would have left it.
    fs::create_directories(ConfigHome() + "/Nortwick");
  }

  // Forgets the stand-in recorder's state: not recording.
  void ResetRecorder() const { fs::remove_all(PathIn("state")); }

  // Runs KVCmd in the test folder with the stand-ins logging into calls.log.
  ProcessResult Run(const std::vector<std::string>& args, const Env& env = {}) {
    // argv[0] is the program path itself, so the test's own arguments begin at argv[1].
    std::vector<std::string> argv{KVCMD_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunOptions options;
    options.cwd = Root();
    options.env = env;
    options.env["KV_STANDIN_LOG"] = PathIn("calls.log");
    options.env["KV_STANDIN_STATE"] = PathIn("state");
    // Made again for each run because ResetRecorder deletes the whole folder. An existing folder
    // is left as it is, which keeps a recording alive from one run to the next.
    fs::create_directories(PathIn("state"));
    ProcessResult result = testsupport::RunProcess(KVCMD_PATH, argv, options);
    // Every run also checks that nothing went to standard error; the exit code is left to the
    // caller. This has to be an EXPECT, since gtest's ASSERT macros only work in functions
    // returning void.
    EXPECT_EQ(result.err, "");
    return result;
  }

  // "<server> <entry>" of each logged call, without reference counting, object creation and
  // registration, which every run does.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (const std::string& line : Lines(ReadLog())) {
      // Only the first two words are kept, so arguments and result are dropped: a line such as
      // `KVAPI StartRecording "..." null -> 0` becomes "KVAPI StartRecording". The order of the
      // log is preserved, and tests compare it exactly.
      std::istringstream words(line);
      std::string server, entry;
      words >> server >> entry;
      // CreateInstance is filtered here, so an empty result doesn't prove that no object was
      // created. Tests that need that proof search ReadLog() instead.
      if (entry == "AddRef" || entry == "Release" || entry == "QueryInterface" ||
          entry == "CreateInstance" || entry == "DllRegisterServer") {
        continue;
      }
      calls.push_back(server + " " + entry);
    }
    return calls;
  }

  // The logged line of the first call to `entry`, or "".
  std::string CallLine(const std::string& entry) const {
    for (const std::string& line : Lines(ReadLog())) {
      // The spaces on both sides make the entry match as a whole word, so "Recording" wouldn't
      // find "StartRecording". The first match wins, which means a line left from an earlier run
      // hides a later one unless the log was cleared.
      if (line.find(" " + entry + " ") != std::string::npos) return line;
    }
    return "";
  }

  // A missing log reads as empty text, so a check straight after ClearLog works even if the run
  // logged nothing.
  std::string ReadLog() const {
    return fs::exists(PathIn("calls.log")) ? ReadFileBytes(PathIn("calls.log")) : "";
  }

  // Removing a file that doesn't exist is no error for fs::remove, so this may be called before
  // the first run.
  void ClearLog() const { fs::remove(PathIn("calls.log")); }

  std::string SettingsFile() const {
    return NativePath(ConfigHome() + "/Nortwick/KVCmd Config.xml");
  }
  std::string TempMovie() const { return NativePath(ConfigHome() + "/Nortwick/temp.kvr"); }
  std::string Exports() const { return NativePath(Documents() + "/NW Kavrel Exports"); }
  std::string Cwd() const { return fs::current_path().string(); }
};

// A settings file of the controller's options holding `values` (already XML lines).
std::string SettingsText(const std::string& values) {
  // `values` is inserted as it stands, so it must be escaped XML with each entry ending in a
  // newline. The application name is filled in here but empty in the file KVCmd writes, so a
  // comparison with a saved file can't use this helper.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Application Name=\"KVCmd Config\">\n"
         "  <Program Name=\"\">\n"
         "    <Configuration>\n" +
         values +
         "    </Configuration>\n"
         "  </Program>\n"
         "</Application>";
}

// `text` isn't escaped; a quote or ampersand in it has to be written as an entity by the caller.
std::string StringValue(const std::string& name, const std::string& text) {
  return "      <Value Name=\"" + name + "\" Type=\"String\">\n        <Contents>" + text +
         "</Contents>\n      </Value>\n";
}

// `contents` is the finished list, with each format in &quot; entities and commas between them,
// for example `&quot;avi&quot;,&quot;swf&quot;`.
std::string FormatsValue(const std::string& contents) {
  return "      <Value Name=\"DefaultSaveFormats\" Type=\"MultiString\" Delimiter=\",\" "
         "QuoteChar=\"&quot;\">\n        <Contents>" +
         contents + "</Contents>\n      </Value>\n";
}

TEST_F(KVCmdProcessTest, NoArgumentsPrintsTheUsageAfterRegisteringBothServers) {
  ProcessResult result = Run({});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, kExpectedUsage);
  // Both servers were registered, the player first, and the recorder was never contacted.
  std::vector<std::string> registrations;
  for (const std::string& line : Lines(ReadLog())) {
    if (line.find("DllRegisterServer") != std::string::npos) registrations.push_back(line);
    // Checked on every line, not just the registrations, so an object created on either server
    // fails the test.
    EXPECT_EQ(line.find("CreateInstance"), std::string::npos) << line;
  }
  // An ASSERT, because the next two lines index the vector and would read past its end if a
  // registration were absent.
  ASSERT_EQ(registrations.size(), 2u);
  // rfind with position 0 can only match at the start of the line, so a result of 0 means "begins
  // with".
  EXPECT_EQ(registrations[0].rfind("KVPLAYERAPI DllRegisterServer", 0), 0u);
  EXPECT_EQ(registrations[1].rfind("KVAPI DllRegisterServer", 0), 0u);
  // Stray arguments and unknown switches alone are no action either.
  EXPECT_EQ(Run({"-start", "start", "/bogus"}).out, kExpectedUsage);
}

TEST_F(KVCmdProcessTest, SaveConfigWritesExactlyTheCommandLineOptions) {
  ProcessResult result = Run({"/save-config", "/save-avi", "out.avi", "/avi-config", "c.xml"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "Info:  Save current configuration to XML file.\n");
  const std::string absolute_config = NativePath(Cwd() + "/c.xml");
  auto string_value = [](const std::string& name, const std::string& text) {
    return "      <Value Name=\"" + name + "\" Type=\"String\">\n        <Contents>" + text +
           "</Contents>\n      </Value>\n";
  };
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Application Name=\"\">\n"
      "  <Program Name=\"\">\n"
      "    <Configuration>\n" +
      string_value("AVIConfigFile", absolute_config) + string_value("AVIFileName", "out.avi") +
      "      <Value Name=\"DefaultSaveFormats\" Type=\"MultiString\" Delimiter=\",\" "
      "QuoteChar=\"&quot;\">\n"
      "        <Contents>&quot;avi&quot;</Contents>\n"
      "      </Value>\n" +
      string_value("DefaultSavePath", "") + string_value("FLVConfigFile", "") +
      string_value("FLVFileName", "") + string_value("KVRFileName", "") +
      string_value("SWFConfigFile", "") + string_value("SWFFileName", "") +
      string_value("WMVConfigFile", "") + string_value("WMVFileName", "") +
      "    </Configuration>\n"
      "  </Program>\n"
      "</Application>";
  EXPECT_EQ(ReadFileBytes(SettingsFile()), expected);
  EXPECT_EQ(ReadLog().find("CreateInstance"), std::string::npos);
}

TEST_F(KVCmdProcessTest, SaveConfigReplacesTheOldFileAndNeverContactsTheRecorder) {
  WriteFileBytes(SettingsFile(), SettingsText(StringValue("TempKVRPath", "/t") +
                                              StringValue("RecorderConfigFile", "/r.xml") +
                                              FormatsValue("&quot;wmv&quot;")));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/start", "/save-config"},
        std::vector<std::string>{"/save-config", "/start", "/save-kvr", "/save-flash", "x.swf",
                                 "/recorder-config", "rec.xml"}}) {
    SCOPED_TRACE(args[0]);
    ClearLog();
    ProcessResult result = Run(args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "Info:  Save current configuration to XML file.\n");
    EXPECT_TRUE(Calls().empty());
    const std::string saved = ReadFileBytes(SettingsFile());
    // Nothing of the old file survives: no temp folder, old formats or old recorder config.
    EXPECT_EQ(saved.find("TempKVRPath"), std::string::npos);
    EXPECT_EQ(saved.find("/r.xml"), std::string::npos);
    EXPECT_EQ(saved.find("wmv&quot;"), std::string::npos);
  }
  const std::string saved = ReadFileBytes(SettingsFile());
  EXPECT_NE(saved.find("<Contents>&quot;kvr&quot;,&quot;swf&quot;</Contents>"), std::string::npos);
  EXPECT_NE(saved.find("<Contents>x.swf</Contents>"), std::string::npos);
  EXPECT_NE(saved.find("<Value Name=\"RecorderConfigFile\" Type=\"String\">\n        <Contents>" +
                       NativePath(Cwd() + "/rec.xml") + "</Contents>"),
            std::string::npos);
}

TEST_F(KVCmdProcessTest, SavedOptionsChangeLaterRuns) {
  WriteFileBytes(PathIn("rec.xml"), "<recorder/>");
  fs::create_directories(Exports());
  WriteFileBytes(SettingsFile(),
                 SettingsText(FormatsValue("&quot; AVI &quot;,&quot;Wmv&quot;,&quot;mp4&quot;") +
                              StringValue("RecorderConfigFile", PathIn("rec.xml"))));

  // The saved recorder configuration is passed without any switch.
  ProcessResult start = Run({"/start"});
  EXPECT_EQ(start.out, std::string(kRegister) + "Info:  Start recording.\n" + kUnregister);
  EXPECT_EQ(CallLine("StartRecording"),
            "KVAPI StartRecording " + StandinQuoted(TempMovie()) + " " + StandinQuoted(PathIn("rec.xml")) + " -> 0");

  // The saved formats export AVI and WMV (mp4 is ignored) into the default folder.
  ClearLog();
  ProcessResult stop = Run({"/stop"});
  EXPECT_EQ(stop.exit_code, 0);
  EXPECT_EQ(stop.out, std::string(kRegister) + "Info:  Stop recording.\n" +
                          "Info:  Initialize Kavrel Player\n" + "Info:  Open movie: " +
                          TempMovie() + "\n" + "Info:  Save AVI file: " + Exports() + kSep +
                          "Movie.avi\n" + "Info:  Save WMV file:" + Exports() + kSep + "Movie.wmv\n" +
                          kUnregister);
  EXPECT_TRUE(fs::exists(Exports() + kSep + "Movie.avi"));
  EXPECT_TRUE(fs::exists(Exports() + kSep + "Movie.wmv"));
  EXPECT_FALSE(fs::exists(Exports() + kSep + "Movie.swf"));
}

TEST_F(KVCmdProcessTest, MissingRecorderConfigStartsWithoutOne) {
  const std::string missing = NativePath(Cwd() + "/nowhere/rec.xml");
  ProcessResult result = Run({"/start", "/recorder-config", "nowhere/rec.xml"});
  EXPECT_EQ(result.out, std::string(kRegister) + "Info:  Start recording.\n" +
                            "Error: Recorder config file was not found (" + missing + ")\n" +
                            "Info:  Continue without custom config.\n" + kUnregister);
  EXPECT_EQ(CallLine("StartRecording"),
            "KVAPI StartRecording " + StandinQuoted(TempMovie()) + " null -> 0");
}

TEST_F(KVCmdProcessTest, StartRemovesTheOldTemporaryMovie) {
  WriteFileBytes(TempMovie(), "old movie");
  Run({"/start"});
  EXPECT_FALSE(fs::exists(TempMovie()));
}

TEST_F(KVCmdProcessTest, StartMakesTheMissingMovieFolderPrivate) {
  fs::remove_all(ConfigHome() + "/Nortwick");
  Run({"/start"});
  EXPECT_EQ(fs::status(ConfigHome() + "/Nortwick").permissions(), fs::perms::owner_all);
  EXPECT_EQ(CallLine("StartRecording"), "KVAPI StartRecording " + StandinQuoted(TempMovie()) + " null -> 0");
}

TEST_F(KVCmdProcessTest, PathsTooLongForTheRecorderAreRefused) {
  // 259 UTF-16 units and the terminator fill the recorder's 260; "é" is two bytes but one unit.
  const std::string folder = "/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/" +
                             std::string(47, 'c');  // + "/temp.kvr" = 259 units
  WriteFileBytes(SettingsFile(), SettingsText(StringValue("TempKVRPath", folder)));
  ProcessResult fits = Run({"/start"});
  EXPECT_EQ(fits.out, std::string(kRegister) + "Info:  Start recording.\n" + kUnregister);
  EXPECT_EQ(CallLine("StartRecording"),
            "KVAPI StartRecording " + StandinQuoted(folder + kSep + "temp.kvr") + " null -> 0");

  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";
  const std::string wide_fits = "/" + accents + "/" + std::string(100, 'b') + "/" +
                                std::string(47, 'c');
  ResetRecorder();
  ClearLog();
  WriteFileBytes(SettingsFile(), SettingsText(StringValue("TempKVRPath", wide_fits)));
  EXPECT_EQ(Run({"/start"}).out,
            std::string(kRegister) + "Info:  Start recording.\n" + kUnregister);
  EXPECT_EQ(CallLine("StartRecording"),
            "KVAPI StartRecording " + StandinQuoted(wide_fits + kSep + "temp.kvr") + " null -> 0");

  ResetRecorder();
  const std::string too_long = folder + "d";  // 261 units with the terminator
  WriteFileBytes(SettingsFile(), SettingsText(StringValue("TempKVRPath", too_long)));
  ClearLog();
  ProcessResult refused = Run({"/start"});
  EXPECT_EQ(refused.out, std::string(kRegister) + "Info:  Start recording.\n" +
                             "Error: Movie path is too long for the recorder (" + too_long + kSep +
                             "temp.kvr)\n" + kUnregister);
  EXPECT_EQ(CallLine("StartRecording"), "");
}

TEST_F(KVCmdProcessTest, RecorderActionsAndTheirErrorLines) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
    std::string out;
    // The exact sequence of calls, which shows what a failure skips: after a failed RegisterClient
    // nothing follows, while after a failed SetClientMode the action and UnregisterClient still
    // do.
    std::vector<std::string> calls;
  } cases[] = {
      {"pause while not recording",
       {"/pause"},
       {},
       std::string(kRegister) + "Info:  Pause recording.\nError: KV Recorder is not recording.\n" +
           kUnregister,
       {"KVAPI RegisterClient", "KVAPI SetClientMode", "KVAPI PauseRecording",
        "KVAPI UnregisterClient"}},
      {"continue with a code without a text",
       {"/CONTINUE"},
       {{"KV_STANDIN_RESULT_ResumeRecording", "10"}},
       std::string(kRegister) + "Info:  Resume recording.\n" + kUnregister,
       {"KVAPI RegisterClient", "KVAPI SetClientMode", "KVAPI ResumeRecording",
        "KVAPI UnregisterClient"}},
      {"failing exit prints nothing of its own",
       {"/exit"},
       {{"KV_STANDIN_RESULT_ExitRecorder", "1"}},
       std::string(kRegister) + kUnregister,
       {"KVAPI RegisterClient", "KVAPI SetClientMode", "KVAPI ExitRecorder",
        "KVAPI UnregisterClient"}},
      {"failed registration skips the action and the unregistration",
       {"/stop"},
       {{"KV_STANDIN_RESULT_RegisterClient", "6"}},
       std::string(kRegister) +
           "Error: KV Recorder was unable to open handle for ulProcessId process.\n",
       {"KVAPI RegisterClient"}},
      {"failed client mode goes on",
       {"/pause"},
       {{"KV_STANDIN_RESULT_SetClientMode", "7"}},
       std::string(kRegister) +
           "Error: KV Recorder was unable to get process status of ulProcessId process.\n" +
           "Info:  Pause recording.\nError: KV Recorder is not recording.\n" + kUnregister,
       {"KVAPI RegisterClient", "KVAPI SetClientMode", "KVAPI PauseRecording",
        "KVAPI UnregisterClient"}},
      {"failed unregistration",
       {"/exit"},
       {{"KV_STANDIN_RESULT_UnregisterClient", "9"}},
       std::string(kRegister) + kUnregister +
           "Error: KV Recorder was unable to InitErrorMsgHook at KVAPI.dll.\n",
       {"KVAPI RegisterClient", "KVAPI SetClientMode", "KVAPI ExitRecorder",
        "KVAPI UnregisterClient"}},
      {"no recorder object",
       {"/start"},
       {{"KV_STANDIN_RESULT_CreateInstance", "0x80004005"}},
       std::string(kRegister) + "Error: IKVAPI interface was not initialised.\n",
       {}},
  };
  // The cases share one state folder, but none of them starts a recording successfully, so "not
  // recording" holds for each whatever their order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLog();
    ProcessResult result = Run(c.args, c.env);
    // Failed actions also exit with 0; the error is visible only in the output.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(Calls(), c.calls);
  }
}

TEST_F(KVCmdProcessTest, IsRecordingExitCode) {
  struct Case {
    const char* name;
    Env env;
    // The exit code carries the recording flag, not success: 1 means recording. It stays 1 when
    // the call reports an error but the flag is set, and it's 0 when no recorder object could be
    // made.
    int exit_code;
    std::string error_line;
  } cases[] = {
      {"recording", {{"KV_STANDIN_RECORDING", "1"}}, 1, ""},
      {"not recording", {{"KV_STANDIN_RECORDING", "0"}}, 0, ""},
      {"error with the flag set",
       {{"KV_STANDIN_RECORDING", "1"}, {"KV_STANDIN_RESULT_IsRecording", "1"}},
       1,
       "Error: KVAPI was unable to locate KV Recorder.\n"},
      {"unreachable recorder",
       {{"KV_STANDIN_RECORDING", "1"}, {"KV_STANDIN_RESULT_CreateInstance", "-1"}},
       0,
       "Error: IKVAPI interface was not initialised.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult result = Run({"/isrecording"}, c.env);
    EXPECT_EQ(result.exit_code, c.exit_code);
    // Converting to std::string compares the text; comparing two char pointers would compare
    // addresses. This case has its own expectation because, without a recorder object, neither the
    // check line nor the unregistration is printed.
    if (c.name == std::string("unreachable recorder")) {
      EXPECT_EQ(result.out, kRegister + c.error_line);
    } else {
      EXPECT_EQ(result.out, std::string(kRegister) + "Info:  Check if recording.\n" +
                                c.error_line + kUnregister);
    }
  }
  // The recorder's own state: recording after a start.
  Run({"/start"});
  // KV_STANDIN_RECORDING isn't set here, so the answer comes from the state folder that the start
  // before it wrote.
  EXPECT_EQ(Run({"/isrecording"}).exit_code, 1);
}

TEST_F(KVCmdProcessTest, StopSavesTheMovieUnderTheFirstFreeNameAndExportsIt) {
  fs::create_directories(Exports());
  WriteFileBytes(Exports() + kSep + "Movie.kvr", "older");
  WriteFileBytes(Exports() + kSep + "Movie1.kvr", "older");
  WriteFileBytes(Exports() + kSep + "Movie.avi", "older");
  Run({"/start"});
  ClearLog();
  ProcessResult result = Run({"/stop", "/save-kvr", "/save-avi", "/save-wmv", "/save-swf",
                              "clip.swf", "/swf-config", "flash.xml"});
  const std::string copy = Exports() + kSep + "Movie2.kvr";
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, std::string(kRegister) + "Info:  Stop recording.\n" +
                            "Info:  Save KVR file: " + copy + "\n" +
                            "Info:  Initialize Kavrel Player\n" + "Info:  Open movie: " + copy +
                            "\n" + "Info:  Save AVI file: " + Exports() + kSep + "Movie1.avi\n" +
                            "Info:  Save WMV file:" + Exports() + kSep + "Movie.wmv\n" +
                            "Info:  Save Flash file:clip.swf\n" + kUnregister);
  EXPECT_EQ(ReadFileBytes(copy), ReadFileBytes(TempMovie()));
  EXPECT_EQ(ReadFileBytes(Exports() + kSep + "Movie.kvr"), "older");
  EXPECT_EQ(CallLine("ExportFlash"),
            "KVPLAYERAPI ExportFlash \"clip.swf\" " + StandinQuoted(NativePath(Cwd() + "/flash.xml")) +
                " -> 0");
  EXPECT_TRUE(fs::exists(PathIn("clip.swf")));
}

TEST_F(KVCmdProcessTest, FailedCopyExportsTheTemporaryMovie) {
  // No exports folder: the copy fails and the player opens the temporary movie.
  Run({"/start"});
  ClearLog();
  ProcessResult result = Run({"/stop", "/save-kvr", "/save-wmv", "out.wmv"});
  EXPECT_EQ(result.out, std::string(kRegister) + "Info:  Stop recording.\n" +
                            "Info:  Save KVR file: " + Exports() + kSep + "Movie.kvr\n" +
                            "Error: Unable to copy KVR file.\n" +
                            "Info:  Initialize Kavrel Player\n" + "Info:  Open movie: " +
                            TempMovie() + "\n" + "Info:  Save WMV file:out.wmv\n" + kUnregister);
}

TEST_F(KVCmdProcessTest, FailedStopSkipsTheCopyAndThePlayer) {
  // Nothing was started before, so the stop itself fails and both save switches have no effect.
  ProcessResult result = Run({"/stop", "/save-kvr", "/save-avi"});
  EXPECT_EQ(result.out, std::string(kRegister) + "Info:  Stop recording.\n" +
                            "Error: KV Recorder is not recording.\n" + kUnregister);
  // The raw log is searched because Calls() leaves out CreateInstance.
  EXPECT_EQ(ReadLog().find("KVPLAYERAPI CreateInstance"), std::string::npos);
  // FLV alone never starts the player either.
  Run({"/start"});
  ClearLog();
  ProcessResult flv = Run({"/stop", "/save-flv"});
  // The FLV switch adds no line to the output: the text is that of a plain stop.
  EXPECT_EQ(flv.out, std::string(kRegister) + "Info:  Stop recording.\n" + kUnregister);
  EXPECT_EQ(ReadLog().find("KVPLAYERAPI CreateInstance"), std::string::npos);
}

}  // namespace
