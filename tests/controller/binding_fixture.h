// A fixture for the binding tests: a temporary environment with COM initialised, the stand-in
// servers' log and state inside it, the controller's lines captured, and result choices that
// are undone after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "controller/console_output.h"
#include "platform/com.h"
#include "support/file_util.h"
#include "support/run_process.h"
#include "support/temp_env.h"

namespace bindingtest {

class BindingTest : public testsupport::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    // Where the class registry outlives a test (the system's, on Windows), an earlier test or
    // run may have registered the servers: every test starts with neither registered.
    for (const char* library : {KVAPI_PATH, KVPLAYERAPI_PATH})
      testsupport::RunProcess(REGSVR32_PATH, {"regsvr32", "/s", "/u", library});
    ASSERT_EQ(platform::CoInitialize(), S_OK);
    Set("KV_STANDIN_LOG", LogFile());
    Set("KV_STANDIN_STATE", PathIn("recorder-state"));
    console_ = std::tmpfile();
    ASSERT_NE(console_, nullptr);
    kvcmd::SetConsoleStreamForTesting(console_);
  }

  void TearDown() override {
    kvcmd::SetConsoleStreamForTesting(nullptr);
    if (console_ != nullptr) std::fclose(console_);
    for (const std::string& name : set_variables_) unsetenv(name.c_str());
    platform::CoUninitialize();
    TempEnvTest::TearDown();
  }

  // Sets an environment variable for this test only.
  void Set(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
    set_variables_.push_back(name);
  }
  // Makes the stand-in's entry `entry` return `result`.
  void Choose(const std::string& entry, const std::string& result) {
    Set("KV_STANDIN_RESULT_" + entry, result);
  }

  // Registers a stand-in server the way the controller does: regsvr32 /s.
  void Register(const std::string& library) {
    testsupport::ProcessResult r = testsupport::RunProcess(REGSVR32_PATH, {"regsvr32", "/s", library});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  std::string LogFile() const { return PathIn("calls.log"); }
  // The stand-ins' log lines so far.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    if (!testsupport::PathExists(LogFile())) return lines;
    std::string text = testsupport::ReadFileBytes(LogFile());
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    return lines;
  }
  void ClearLog() const { std::remove(LogFile().c_str()); }

  // Everything the controller printed so far.
  std::string Console() const {
    std::fflush(console_);
    std::string text;
    std::rewind(console_);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, console_)) > 0;) text.append(buffer, n);
    std::fseek(console_, 0, SEEK_END);
    return text;
  }

 private:
  std::FILE* console_ = nullptr;
  std::vector<std::string> set_variables_;
};

}  // namespace bindingtest
