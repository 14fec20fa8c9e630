// A test folder with its own runtime and state folders, the real KVAPI.dll loaded in-process,
// and one virtual X server per suite with the test pattern on it. The recorders that KVAPI.dll
// starts write sanitizer reports into the test folder; a test fails when there is one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <array>
#include <memory>
#include <vector>
#include <string>

#include "interfaces/kvapi.h"
#include "support/temp_env.h"
#include "virtual_screen.h"

namespace rectest {

class RecorderTest : public testsupport::TempEnvTest {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // The in-process recorder object of bin/KVAPI.dll.
  kv::IKVAPI* Api() { return api_; }
  // A recorder object of the library at `path` (a copy of KVAPI.dll elsewhere), loaded for the
  // test program's life; null when it cannot be loaded. The caller releases it.
  static kv::IKVAPI* RecorderObjectOf(const std::string& path);
  int32_t Start(const std::string& movie, const std::string* config = nullptr);
  int32_t Stop() { return api_->lpVtbl->StopRecording(api_); }
  int32_t Pause() { return api_->lpVtbl->PauseRecording(api_); }
  int32_t Resume() { return api_->lpVtbl->ResumeRecording(api_); }
  // The result, and the flag in *recording.
  int32_t IsRecording(bool* recording);

  std::string RuntimeFolder() const { return PathIn("run/kvrecorder"); }
  std::string LogText() const;
  // The pid of the running recorder from its lock file, or -1.
  int RecorderPid() const;
  // True once no recorder holds the lock (waits up to 10 s).
  bool WaitRecorderGone() const;
  // Writes a recorder configuration file with these values over the template's (name, type, text).
  std::string WriteConfig(const std::string& name,
                          const std::vector<std::array<std::string, 3>>& values) const;

  static VirtualScreen* screen_;
  static std::string skip_reason_;

 private:
  kv::IKVAPI* api_ = nullptr;
  std::string tsan_options_;  // the run's own, restored at the end
};

}  // namespace rectest
