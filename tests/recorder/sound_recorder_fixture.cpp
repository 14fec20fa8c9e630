/*
 * Gives a recorder test its own sound daemon: StartSoundServer launches it inside the test's
 * folder, wakes its output and only then publishes its address in PULSE_SERVER, which TearDown
 * removes.
 */
#include "sound_recorder_fixture.h"

#include <sys/stat.h>

#include <cstdlib>

namespace rectest {

void SoundRecorderTest::TearDown() {
  RecorderTest::TearDown();
  unsetenv("PULSE_SERVER");
}

void SoundRecorderTest::StartSoundServer() {
  if (!SoundDaemonInstalled()) GTEST_SKIP() << "pulseaudio is not installed: recorded sound is not tested";
  // Start creates just subfolders, one level at a time, so their parent has to exist first.
  mkdir(PathIn("s").c_str(), 0700);
  ASSERT_EQ(server_.Start(PathIn("s"), {"load-module module-null-sink sink_name=speakers",
                                        "set-default-sink speakers"}),
            "");
  ASSERT_EQ(server_.KeepAwake({"speakers"}), "");
  setenv("PULSE_SERVER", server_.Address().c_str(), 1);
}

std::string SoundRecorderTest::SystemSoundConfig(const std::vector<std::array<std::string, 3>>& values) const {
  std::vector<std::array<std::string, 3>> all{{"SoundDeviceIsPCSounds", "Boolean", "true"}};
  all.insert(all.end(), values.begin(), values.end());
  return WriteConfig("sound.xml", all);
}

}  // namespace rectest
