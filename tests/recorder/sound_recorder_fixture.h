// The recorder's fixture with a private sound server beside the virtual X server: one output,
// "speakers", kept awake, whose address the test's PULSE_SERVER names, so that KVAPI.dll sends
// it with each start. Tests skip when the sound daemon is not installed.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "recorder_fixture.h"
#include "sound_server.h"

namespace rectest {

class SoundRecorderTest : public RecorderTest {
 protected:
  void TearDown() override;

  // Starts the server; skips the test without the daemon. Check IsSkipped() and
  // HasFatalFailure() after it.
  void StartSoundServer();
  // A recorder configuration that records the computer's sound (the monitor of "speakers"),
  // with `values` besides (name, type, text).
  std::string SystemSoundConfig(const std::vector<std::array<std::string, 3>>& values = {}) const;

  SoundServer server_;
};

}  // namespace rectest
