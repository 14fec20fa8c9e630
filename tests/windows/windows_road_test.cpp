// KVCmd.exe with the stand-in servers beside it, as an installation would run it: each run
// registers both libraries with the system's regsvr32 and reaches the recorder through the
// system's COM. Console lines end in CR LF here; they are compared without the CR.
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
using testsupport::StandinQuoted;
using testing::ElementsAre;

// These end in a bare LF because Run strips the CRs before a test compares. A completed run prints
// kRegister, its own action line, then kUnregister.
const char kRegister[] = "Info:  Register KVCmd application.\n";
const char kUnregister[] = "Info:  Unregister KVCmd application.\n";
const char kNoInterface[] = "Error: IKVAPI interface was not initialised.\n";

std::string WithoutCr(std::string text) {
  std::erase(text, '\r');
  return text;
}

// getline drops the LF and yields nothing after a final one, so "a\nb\n" gives two lines. A CR
// would stay in the line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class WindowsRoadTest : public testsupport::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    fs::create_directories(Install());
    fs::copy_file(KVCMD_PATH, Install() + "\\KVCmd.exe");
    fs::copy_file(KVAPI_PATH, Install() + "\\KVAPI.dll");
    fs::copy_file(KVPLAYERAPI_PATH, Install() + "\\KVPLAYERAPI.dll");
    fs::create_directories(PathIn("state"));
  }

  std::string Install() const {
    // The space and the semicolon in the folder name must survive into the library paths that the
    // first test checks in the log.
    return fs::path(PathIn("Program Files; KV")).make_preferred().string();
  }

  testsupport::ProcessResult Run(const std::vector<std::string>& args,
                                 const std::map<std::string, std::optional<std::string>>& env = {}) {
    std::vector<std::string> argv{Install() + "\\KVCmd.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunOptions options;
    // The working directory is not the install folder, so the libraries are beside the program but
    // not in the current directory.
    options.cwd = Root();
    options.env = env;
    // Set after the caller's map is copied, so these two entries win over the same names in env.
    // Runs within one test share the log and the state folder.
    options.env["KV_STANDIN_LOG"] = PathIn("calls.log");
    options.env["KV_STANDIN_STATE"] = PathIn("state");
    testsupport::ProcessResult result = testsupport::RunProcess(argv[0], argv, options);
    result.out = WithoutCr(result.out);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_EQ(result.err, "");
    return result;
  }

  std::vector<std::string> Log() const {
    // Without a log file the list is empty, so a test fails on its size check instead of on
    // reading.
    return fs::exists(PathIn("calls.log")) ? Lines(testsupport::ReadFileBytes(PathIn("calls.log")))
                                           : std::vector<std::string>{};
  }
};

TEST_F(WindowsRoadTest, TheSystemsRegsvr32RegistersBothAndTheRecorderIsReached) {
  testsupport::ProcessResult result = Run({"/isrecording"}, {{"KV_STANDIN_RECORDING", "1"}});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, std::string(kRegister) + "Info:  Check if recording.\n" + kUnregister);
  const std::vector<std::string> log = Log();
  // Two registrations plus at least one recorder call; stops the test before log[0] and log[1] are
  // indexed out of range.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "KVPLAYERAPI DllRegisterServer " + StandinQuoted(Install() + "\\KVPLAYERAPI.dll") + " -> 0");
  EXPECT_EQ(log[1], "KVAPI DllRegisterServer " + StandinQuoted(Install() + "\\KVAPI.dll") + " -> 0");
  EXPECT_NE(std::find_if(log.begin(), log.end(),
                         [](const std::string& line) {
                           return line.rfind("KVAPI IsRecording", 0) == 0;
                         }),
            log.end());
}

TEST_F(WindowsRoadTest, AClassRegisteredForAMissingLibraryIsTheNotInitialisedPath) {
  // Without KV_STANDIN_RECORDING the answer is 0, against 1 in the test above.
  ASSERT_EQ(Run({"/isrecording"}).exit_code, 0);  // registered from here
  fs::remove(Install() + "\\KVAPI.dll");           // the entry now names a missing library
  testsupport::ProcessResult result = Run({"/start"});
  EXPECT_EQ(result.exit_code, 0);
  // The whole output is compared: the error goes to standard output, no kUnregister line follows,
  // and the exit code is still 0.
  EXPECT_EQ(result.out, std::string(kRegister) + kNoInterface);
}

}  // namespace
