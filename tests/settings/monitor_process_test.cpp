// KVCmd as a separate process against its options file: what lies at the file's name cannot
// hang it or make it read without bound, and a run without an options file starts no thread.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/system_error.h"
#include "support/file_util.h"
#include "support/run_process.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResult;

constexpr const char kInfoLines[] =
    "Info:  Register KVCmd application.\nInfo:  Check if recording.\nInfo:  Unregister KVCmd application.\n";

class KVCmdOptionsFileTest : public testsupport::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    fs::create_directories(ConfigHome() + "/Nortwick");
    fs::create_directories(PathIn("state"));
    options_file_ = testsupport::NativePath(ConfigHome() + "/Nortwick/KVCmd Config.xml");
  }

  testsupport::RunOptions Options() const {
    testsupport::RunOptions options;
    options.cwd = Root();
    options.env["KV_STANDIN_LOG"] = PathIn("calls.log");
    options.env["KV_STANDIN_STATE"] = PathIn("state");
    return options;
  }

  // KVCmd's run; its console lines with LF alone, as on Linux.
  ProcessResult IsRecording() const {
    ProcessResult result = testsupport::RunProcess(KVCMD_PATH, {KVCMD_PATH, "/isrecording"}, Options());
    std::erase(result.out, '\r');
    std::erase(result.err, '\r');
    return result;
  }

  // The threads KVCmd itself started (clone with CLONE_THREAD), as strace saw its run; its
  // regsvr32 children are left out. Empty optional when strace cannot trace here.
  std::optional<int> ThreadsStartedByIsRecording() const {
    const std::string trace = PathIn("trace");
    testsupport::RunOptions options = Options();
    // LeakSanitizer cannot run under a tracer; the leak check is not what this run is for.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    auto result = testsupport::RunProcess(
        "/usr/bin/strace", {"/usr/bin/strace", "-qq", "-e", "trace=clone,clone3", "-o", trace, KVCMD_PATH, "/isrecording"},
        options);
    if (result.exit_code != 0 || !fs::exists(trace)) return std::nullopt;
    std::istringstream lines(testsupport::ReadFileBytes(trace));
    int threads = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("CLONE_THREAD") != std::string::npos) ++threads;
    }
    return threads;
  }

  std::string options_file_;
};

// What lies at the options file's name: KVCmd ends normally every time; a FIFO, a device and a
// file beyond the size bound are reported once on standard error, a folder is passed over as a
// missing file is.
TEST_F(KVCmdOptionsFileTest, WhatLiesAtTheOptionsFilesNameNeitherHangsNorExhaustsIt) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> place;
    int error;  // the error whose system text is in the report; 0: no report
  };
  const Case cases[] = {
#if !defined(_WIN32)  // FIFOs and devices at a file's name are POSIX placements
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, EINVAL},
      {"link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, EINVAL},
#endif
      {"folder", [](const std::string& p) { fs::create_directory(p); }, 0},
      {"file beyond the size bound",
       [](const std::string& p) {
         std::ofstream(p).close();
         fs::resize_file(p, (uintmax_t{256} << 20) + 1);  // sparse: no disk space taken
       },
       EFBIG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.place(options_file_);
    ProcessResult result = IsRecording();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, kInfoLines);
    if (c.error != 0) {
      const std::string report = "Error: The XML configuration file " + options_file_ + " can not be open (ReadXMLSettingsFile)";
      EXPECT_EQ(result.err.rfind(report, 0), 0u) << result.err;
      EXPECT_NE(result.err.find(platform::SystemErrorText(c.error)), std::string::npos) << result.err;
      EXPECT_EQ(result.err.find(report, 1), std::string::npos) << "reported twice: " << result.err;
    } else {
      EXPECT_EQ(result.err, "");
    }
    fs::remove_all(options_file_);
  }
}

// Options files the reader rejects, among them those on which libxml2 has messages of its own
// (a text beyond its limit, nesting too deep, an undeclared entity): standard error holds the
// store's one report and nothing from libxml2.
TEST_F(KVCmdOptionsFileTest, OnlyTheStoresReportReachesStandardError) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Application Name=\"A\"><Program Name=\"P\">"
      "<Configuration><Value Name=\"v\" Type=\"String\"><Contents>";
  const std::string tail = "</Contents></Value></Configuration></Program></Application>";
  const std::string deep = [] {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "<a>";
    for (int i = 0; i < 300; ++i) text += "</a>";
    return text;
  }();
  const std::pair<const char*, std::string> cases[] = {
      {"text beyond the limit", head + std::string(20'000'000, 'x') + tail},
      {"nesting too deep", deep},
      {"undeclared entity", "<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;&z;</a>"},
      {"cut short", head + "abc"},
  };
  for (const auto& [what, content] : cases) {
    SCOPED_TRACE(what);
    testsupport::WriteFileBytes(options_file_, content);
    ProcessResult result = IsRecording();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, kInfoLines);
    EXPECT_EQ(result.err, "Error: The XML configuration file " + options_file_ + " has improper format\n");
  }
}

// Without an options file the run's watching store watches nothing, so no watcher thread is
// started; with one, the watcher runs (which shows the count sees threads at all).
TEST_F(KVCmdOptionsFileTest, ARunWithoutAnOptionsFileStartsNoThread) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  auto without = ThreadsStartedByIsRecording();
  if (!without) GTEST_SKIP() << "strace cannot trace processes here";
  EXPECT_EQ(*without, 0);

  auto saved = testsupport::RunProcess(KVCMD_PATH, {KVCMD_PATH, "/save-config", "/save-avi"}, Options());
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  ASSERT_TRUE(fs::exists(options_file_));
  auto with = ThreadsStartedByIsRecording();
  ASSERT_TRUE(with);
  EXPECT_EQ(*with, 1);
}

}  // namespace
