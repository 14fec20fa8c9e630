// A watching store's change callback: called on the watcher thread after a merge with the
// paths that changed; what it may do inside (read and change the tree), what is refused (file
// work), and a callback that throws.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "settings/change_monitor.h"
#include "settings/text_helpers.h"
#include "settings/xml_settings.h"
#include "store_fixture.h"
#include "support/file_util.h"

namespace xmlsettings {
namespace {

using storetest::StoreTest;

constexpr auto kGuard = std::chrono::seconds(60);  // only against a hang

// What the callback saw, filled on the watcher thread.
struct Calls {
  std::mutex mutex;
  std::vector<std::vector<std::u16string>> paths;
  std::vector<std::thread::id> threads;
  std::vector<std::u16string> seen_inside;  // a value read back through the store inside
  std::vector<std::string> refusals;
};

class CallbackTest : public StoreTest {
 protected:
  // Another writer's save of the file, changing `path` to `text`.
  void SaveElsewhere(const std::u16string& path, const std::u16string& text) {
    TXMLSettings other(false);
    other.Load(false, u"App");
    other.SetString(path, text);
    const SaveResult saved = other.Save(u"App");
    ASSERT_TRUE(saved.ok()) << WideToUtf8(saved.reason());
  }
};

TEST_F(CallbackTest, CalledOnTheWatcherWithTheChangedPathsAndMayUseTheTree) {
  SaveElsewhere(u"same", u"kept");
  TXMLSettings store(true);
  ASSERT_TRUE(store.Load(false, u"App"));
  Calls calls;
  ASSERT_TRUE(store.SetChangeCallback([&](const std::vector<std::u16string>& changed) {
    // Back into the store: reads and changes go through; file work is refused.
    const std::u16string seen = store.GetString(u"K\\added", u"missing");
    store.SetString(u"touched", u"by the callback");
    const bool loaded = store.Load(false, u"App");
    const SaveResult saved = store.Save(u"App");
    std::lock_guard lock(calls.mutex);
    calls.paths.push_back(changed);
    calls.threads.push_back(std::this_thread::get_id());
    calls.seen_inside.push_back(seen);
    if (!loaded) calls.refusals.push_back("load");
    if (saved.error() == std::errc::resource_deadlock_would_occur) calls.refusals.push_back("save");
  }));
  ASSERT_TRUE(SyncChangeMonitor(kGuard));
  const uint64_t merges = ChangeMonitorMergeCount();
  {
    TXMLSettings other(false);
    ASSERT_TRUE(other.Load(false, u"App"));
    other.SetString(u"K\\added", u"new");
    other.SetString(u"v", u"changed");
    ASSERT_TRUE(other.Save(u"App").ok());
  }
  const std::string file = testsupport::ReadFileBytes(UserFile("App"));
  ASSERT_TRUE(WaitForChangeMonitorMerges(merges + 1, kGuard));
  ASSERT_TRUE(SyncChangeMonitor(kGuard));

  auto lock = store.LockTree();
  std::lock_guard calls_lock(calls.mutex);
  ASSERT_EQ(calls.paths.size(), 1u);
  // A key's values first, then its sub-keys; "same" did not change and is not listed.
  EXPECT_EQ(calls.paths[0], (std::vector<std::u16string>{u"\\v", u"\\K\\added"}));
  EXPECT_NE(calls.threads[0], std::this_thread::get_id());
  EXPECT_EQ(calls.seen_inside[0], u"new");  // the merge is complete when the callback runs
  EXPECT_EQ(calls.refusals, (std::vector<std::string>{"load", "save"}));
  EXPECT_EQ(store.GetString(u"touched", u""), u"by the callback");
  EXPECT_EQ(testsupport::ReadFileBytes(UserFile("App")), file);  // the refused save wrote nothing
  EXPECT_TRUE(messages_.empty());
}

TEST_F(CallbackTest, AThrowingCallbackIsCalledAgainAndTheWatcherGoesOn) {
  SaveElsewhere(u"v", u"0");
  TXMLSettings store(true);
  ASSERT_TRUE(store.Load(false, u"App"));
  std::mutex mutex;
  int calls = 0;
  ASSERT_TRUE(store.SetChangeCallback([&](const std::vector<std::u16string>&) {
    std::lock_guard lock(mutex);
    ++calls;
    throw std::runtime_error("from the callback");
  }));
  ASSERT_TRUE(SyncChangeMonitor(kGuard));
  for (const char16_t* text : {u"1", u"2"}) {
    const uint64_t merges = ChangeMonitorMergeCount();
    SaveElsewhere(u"v", text);
    ASSERT_TRUE(WaitForChangeMonitorMerges(merges + 1, kGuard));
    EXPECT_EQ(store.GetString(u"v", u""), text);
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(calls, 2);
}

TEST_F(CallbackTest, OnlyAWatchingStoreKeepsACallbackAndAnEmptyOneRemovesIt) {
  TXMLSettings plain(false);
  EXPECT_FALSE(plain.SetChangeCallback([](const std::vector<std::u16string>&) {}));

  SaveElsewhere(u"v", u"0");
  TXMLSettings store(true);
  ASSERT_TRUE(store.Load(false, u"App"));
  std::mutex mutex;
  int calls = 0;
  ASSERT_TRUE(store.SetChangeCallback([&](const std::vector<std::u16string>&) {
    std::lock_guard lock(mutex);
    ++calls;
  }));
  ASSERT_TRUE(store.SetChangeCallback(nullptr));
  ASSERT_TRUE(SyncChangeMonitor(kGuard));
  const uint64_t merges = ChangeMonitorMergeCount();
  SaveElsewhere(u"v", u"1");
  ASSERT_TRUE(WaitForChangeMonitorMerges(merges + 1, kGuard));
  EXPECT_EQ(store.GetString(u"v", u""), u"1");
  std::lock_guard lock(mutex);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace xmlsettings
