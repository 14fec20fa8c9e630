// A private sound server for a test: a sound daemon of its own with null outputs, in a runtime
// folder of the test, reached by its address only (nothing of the user's session is touched).
// And a tone player that says when its tone is heard. Tests skip when no daemon can start.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <string>
#include <vector>

namespace rectest {

class SoundServer {
 public:
  SoundServer() = default;
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Starts the daemon in `folder` with the startup commands `script` (one per line: load-module,
  // set-default-sink...); the native protocol is loaded besides. Empty on success, else why not.
  std::string Start(const std::string& folder, const std::vector<std::string>& script);
  // Ends the daemon (as a crash or a logout would) and waits for it.
  void Stop();
  // "unix:<folder>/run/pulse/native".
  const std::string& Address() const { return address_; }
  // The daemon's own log, for a failure message.
  std::string Log() const;
  // Keeps silence playing into each of `sinks` until the server is stopped, and returns once
  // they are running. A null output that nothing plays into sleeps for up to 2 s at a time and
  // then delivers to its monitor in one late lump; a real device never does, so the tests keep
  // theirs awake. Empty on success, else why not.
  std::string KeepAwake(const std::vector<std::string>& sinks);

 private:
  std::atomic<bool> stop_keepers_{false};
  std::vector<std::thread> keepers_;
  pid_t pid_ = -1;
  std::string folder_;
  std::string address_;
};

// True when the sound daemon's program is installed.
bool SoundDaemonInstalled();

struct PlayedTone {
  std::string error;      // empty: played
  int64_t onset_ns = 0;   // steady-clock time at which the tone's first sample was heard
};

// Plays a sine of `hertz` (amplitude 0.5) for `tone_ms` into the output `sink`, after
// `lead_ms` of silence, and waits until it has been heard.
PlayedTone PlayTone(const std::string& server, const std::string& sink, double hertz, int lead_ms, int tone_ms);

// The steady clock in nanoseconds.
int64_t SteadyNs();

}  // namespace rectest
