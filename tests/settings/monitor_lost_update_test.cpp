// Two processes (monitor_saver), each with a watching store on the same file, each setting a value of its own
// and saving, the second save 0, 1, 5 or 50 ms after the first: the file afterwards holds both
// values in every trial. A fixed number of trials, no timing threshold: what is counted is
// values lost, and that must be none.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/event_log.h"
#include "platform/message_box.h"
#include "settings/settings_folders.h"
#include "settings/xml_settings.h"
#include "support/file_util.h"
#include "support/run_process.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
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

  // Runs a monitor_saver process (see there) on a thread of its own: it loads the file with a
  // watching store, says it is ready, and once the start file exists waits `delay_ms`, sets
  // `name` to `text` and saves.
  std::thread StartSaver(int delay_ms, const std::string& name, const std::string& text,
                         testsupport::ProcessResult& result) const {
    const std::string folder = PathIn("signals");
    return std::thread([=, &result] {
      result = testsupport::RunProcess(
          MONITOR_SAVER, {MONITOR_SAVER, folder, std::to_string(delay_ms), name, text});
    });
  }
  // Waits until both savers are ready (or one has ended), then starts them.
  void Start() const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(fs::exists(PathIn("signals/ready-First")) && fs::exists(PathIn("signals/ready-Second"))) &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::ofstream(PathIn("signals/go")).close();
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
      fs::remove_all(PathIn("signals"));
      fs::create_directory(PathIn("signals"));
      const std::string tag = std::to_string(delay_ms) + "/" + std::to_string(trial);
      testsupport::ProcessResult first_result, second_result;
      std::thread first = StartSaver(0, "First", tag, first_result);
      std::thread second = StartSaver(delay_ms, "Second", tag, second_result);
      Start();
      first.join();
      second.join();
      for (const auto* result : {&first_result, &second_result}) {
        ASSERT_EQ(result->exit_code, 0) << "saver failed: " << result->err;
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
