// A virtual X server for a test (Xvfb -displayfd -noreset -nolisten tcp) and the project's
// test pattern on it. Tests skip when Xvfb cannot start.
#pragma once

#include <sys/types.h>

#include <string>

namespace rectest {

class VirtualScreen {
 public:
  VirtualScreen() = default;
  ~VirtualScreen();
  VirtualScreen(const VirtualScreen&) = delete;
  VirtualScreen& operator=(const VirtualScreen&) = delete;

  // Starts Xvfb with one screen of `width` x `height` at depth 24; empty on success, else why not.
  std::string Start(int width, int height);
  // ":<n>".
  const std::string& Display() const { return display_; }
  // The X server's process, for tests that freeze it.
  pid_t ServerPid() const { return server_; }
  // Starts the test pattern (`still`: an unchanging picture) and waits until it is drawn.
  std::string StartPattern(bool still);
  void StopPattern();

 private:
  pid_t server_ = -1;
  pid_t pattern_ = -1;
  std::string display_;
};

// The path of a program built beside the tests (TEST_BIN_DIR).
std::string BuiltProgram(const std::string& name);

}  // namespace rectest
