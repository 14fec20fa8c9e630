// Two processes, each with a watching store on the same file, each setting a value of its own
// and saving, the second save 0, 1, 5 or 50 ms after the first: the file afterwards holds both
// values in every trial. A fixed number of trials, no timing threshold: what is counted is
// values lost, and that must be none.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/event_log.h"
#include "platform/message_box.h"
#include "settings/settings_folders.h"
#include "settings/xml_settings.h"
#include "support/file_util.h"
#include "support/temp_env.h"

namespace {

using namespace xmlsettings;

constexpr int kTrialsPerDelay = 15;
constexpr int kDelaysMs[] = {0, 1, 5, 50};

class LostUpdateTest : public testsupport::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    ResetSettingsFoldersForTesting();
    platform::SetEventLogSinkForTesting([](const platform::EventRecord&) {});
  }
  void TearDown() override {
    platform::SetEventLogSinkForTesting(nullptr);
    ResetSettingsFoldersForTesting();
    TempEnvTest::TearDown();
  }

  // A process that loads the file with a watching store, waits for the start signal (the end of
  // `go`), waits `delay_ms`, sets `name` to `text` and saves.
  static pid_t StartSaver(const int go[2], int delay_ms, const std::string& name, const std::string& text) {
    pid_t child = ::fork();
    if (child != 0) return child;
    ::close(go[1]);  // only the test holds the end that starts the savers
    TXMLSettings store(true);
    if (!store.Load(false, std::string("App"))) ::_exit(2);
    char byte;
    if (::read(go[0], &byte, 1) != 0) ::_exit(3);
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    store.SetString(name, text);
    store.SaveAll(std::string("App"));
    ::_exit(0);
  }
};

TEST_F(LostUpdateTest, TwoWatchingStoresSavingAtAnyDelayLoseNothing) {
  std::string results;
  int lost_total = 0;
  for (int delay_ms : kDelaysMs) {
    int lost = 0;
    for (int trial = 0; trial < kTrialsPerDelay; ++trial) {
      {
        TXMLSettings seed(false);
        seed.SetString(std::string("Seed"), std::to_string(trial));
        seed.SaveAll(std::string("App"));
      }
      int go[2];
      ASSERT_EQ(::pipe(go), 0);
      const std::string tag = std::to_string(delay_ms) + "/" + std::to_string(trial);
      pid_t first = StartSaver(go, 0, "First", tag);
      pid_t second = StartSaver(go, delay_ms, "Second", tag);
      ::close(go[0]);
      ::close(go[1]);  // both start now
      for (pid_t child : {first, second}) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "saver failed: " << status;
      }
      TXMLSettings result(false);
      ASSERT_TRUE(result.Load(false, std::string("App")));
      for (const char* name : {"First", "Second"}) {
        if (result.GetString(std::string(name), std::string()) != tag) ++lost;
      }
    }
    results += "  " + std::to_string(delay_ms) + " ms apart: " + std::to_string(lost) + " of " +
               std::to_string(2 * kTrialsPerDelay) + " values lost\n";
    lost_total += lost;
  }
  std::fprintf(stderr, "lost updates in %d trials per delay:\n%s", kTrialsPerDelay, results.c_str());
  EXPECT_EQ(lost_total, 0) << results;
}

}  // namespace
