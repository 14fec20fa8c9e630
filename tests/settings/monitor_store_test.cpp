// Watching stores as other processes rewrite their files: what the owner reads afterwards, what
// it keeps, what its own saves do, and that the watcher leaves nothing behind.
//
// Another process (monitor_file_writer) rewrites the file, by rename or in place. The tests
// wait for the watcher with SyncChangeMonitor, which returns once the watcher has handled every
// change the system queued before the call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/event_log.h"
#include "platform/message_box.h"
#include "settings/change_monitor.h"
#include "settings/settings_folders.h"
#include "settings/text_helpers.h"
#include "settings/xml_settings.h"
#include "support/file_util.h"
#include "support/process_counts.h"
#include "support/run_process.h"
#include "support/temp_env.h"

namespace {

using namespace xmlsettings;
using std::chrono::seconds;

// A generous bound: the watcher handles a change in well under a millisecond.
constexpr seconds kMaxWait{60};

std::string Str(const std::string& name, const std::string& text) {
  return "<Value Name=\"" + name + "\" Type=\"String\"><Contents>" + text + "</Contents></Value>";
}

// A settings file whose root key holds `body` (Value and Key elements).
std::string SettingsFile(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Application Name=\"App\">\n"
         "  <Program Name=\"Test\">\n    <Configuration>\n" +
         body + "\n    </Configuration>\n  </Program>\n</Application>";
}

class MonitorStoreTest : public testsupport::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    ResetSettingsFoldersForTesting();
    platform::SetMessageBoxSinkForTesting([this](const std::string& text, const std::string&) {
      std::lock_guard lock(mutex_);
      reports_.push_back(text);
    });
    platform::SetEventLogSinkForTesting([](const platform::EventRecord&) {});
    file_ = testsupport::NativePath(ConfigHome() + "/Nortwick/App.xml");
    std::filesystem::create_directories(ConfigHome() + "/Nortwick");
  }

  void TearDown() override {
    SetMergeObserverForTesting(nullptr);
    platform::SetMessageBoxSinkForTesting(nullptr);
    platform::SetEventLogSinkForTesting(nullptr);
    TempEnvTest::TearDown();
  }

  // Another process writes `text` into `path` ("rename" or "inplace").
  static void OutsideWriteTo(const std::string& path, const std::string& text,
                             const std::string& mode = "rename") {
    auto result =
        testsupport::RunProcess(MONITOR_FILE_WRITER, {MONITOR_FILE_WRITER, mode, path, text});
    ASSERT_EQ(result.exit_code, 0) << result.err;
  }
  void OutsideWrite(const std::string& text, const std::string& mode = "rename") {
    OutsideWriteTo(file_, text, mode);
  }

  // Waits until the watcher has handled every change made so far.
  static void Settle() { ASSERT_TRUE(SyncChangeMonitor(kMaxWait)); }

  // A watching store that has loaded App.xml, first written with `body`.
  std::unique_ptr<TXMLSettings> WatchingStore(const std::string& body) {
    OutsideWrite(SettingsFile(body));
    auto store = std::make_unique<TXMLSettings>(true);
    EXPECT_TRUE(store->Load(false, std::string("App")));
    EXPECT_EQ(store->WatchedPath(), Utf8ToWide(file_));
    return store;
  }

  std::vector<std::string> Reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

  std::string file_;
  std::mutex mutex_;
  std::vector<std::string> reports_;
};

TEST_F(MonitorStoreTest, AnOutsideRewriteIsMergedAndNotMarkedModified) {
  auto store = WatchingStore(Str("A", "1") + Str("B", "b"));
  int round = 0;
  for (const char* mode : {"rename", "inplace"}) {
    SCOPED_TRACE(mode);
    const std::string text = "new" + std::to_string(++round);
    const uint64_t merges = ChangeMonitorMergeCount();
    OutsideWrite(SettingsFile(Str("A", text) + Str("B", "b")), mode);
    Settle();
    EXPECT_EQ(ChangeMonitorMergeCount(), merges + 1);
    EXPECT_EQ(store->GetString(std::string("A"), std::string()), text);
    EXPECT_FALSE(store->FindValueByPath(u"A")->Modified());
    EXPECT_EQ(store->GetString(std::string("B"), std::string()), "b");
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(MonitorStoreTest, TheStoresOwnSaveDoesNotReloadAndTheWatchIsBackAfterIt) {
  auto store = WatchingStore(Str("A", "1"));
  store->SetString(std::string("A"), std::string("mine"));
  const uint64_t merges = ChangeMonitorMergeCount();
  store->SaveAll(std::string("App"));
  Settle();
  EXPECT_EQ(ChangeMonitorMergeCount(), merges);
  EXPECT_EQ(store->WatchedPath(), Utf8ToWide(file_));

  OutsideWrite(SettingsFile(Str("A", "mine") + Str("C", "added")));
  Settle();
  EXPECT_EQ(ChangeMonitorMergeCount(), merges + 1);
  EXPECT_EQ(store->GetString(std::string("C"), std::string()), "added");
}

TEST_F(MonitorStoreTest, AValueChangedInMemoryKeepsItsContentAlsoAfterASave) {
  auto store = WatchingStore(Str("A", "file") + Str("B", "b"));
  store->SetString(std::string("A"), std::string("mine"));
  OutsideWrite(SettingsFile(Str("A", "theirs") + Str("B", "b2")));
  Settle();
  EXPECT_EQ(store->GetString(std::string("A"), std::string()), "mine");
  EXPECT_EQ(store->GetString(std::string("B"), std::string()), "b2");

  store->SaveAll(std::string("App"));
  OutsideWrite(SettingsFile(Str("A", "theirs again") + Str("B", "b3")));
  Settle();
  EXPECT_EQ(store->GetString(std::string("A"), std::string()), "mine");
  EXPECT_TRUE(store->FindValueByPath(u"A")->Modified());
  EXPECT_EQ(store->GetString(std::string("B"), std::string()), "b3");
}

TEST_F(MonitorStoreTest, ValuesGoneFromTheFileStayAndNewOnesArriveWithTheirKeys) {
  auto store = WatchingStore(Str("A", "1") + "<Key Name=\"K\">" + Str("B", "b") + "</Key>");
  OutsideWrite(SettingsFile("<Key Name=\"K\"><Key Name=\"L\">" + Str("C", "c") +
                            "</Key><Key Name=\"Empty\"/></Key>"));
  Settle();
  EXPECT_EQ(store->GetString(std::string("A"), std::string()), "1");
  EXPECT_EQ(store->GetString(std::string("\\K\\B"), std::string()), "b");
  EXPECT_EQ(store->GetString(std::string("\\K\\L\\C"), std::string()), "c");
  EXPECT_FALSE(store->FindValueByPath(u"\\K\\L\\C")->Modified());
  EXPECT_EQ(store->FindKeyByPath(u"\\K\\Empty"), nullptr);
}

TEST_F(MonitorStoreTest, IdenticalContentWithANewTimeIsMergedAndChangesNothing) {
  const std::string body = Str("A", "1") + Str("B", "b");
  auto store = WatchingStore(body);
  store->SetString(std::string("B"), std::string("mine"));
  const uint64_t merges = ChangeMonitorMergeCount();
  OutsideWrite(SettingsFile(body));
  Settle();
  EXPECT_EQ(ChangeMonitorMergeCount(), merges + 1);
  EXPECT_EQ(store->GetString(std::string("A"), std::string()), "1");
  EXPECT_FALSE(store->FindValueByPath(u"A")->Modified());
  EXPECT_EQ(store->GetString(std::string("B"), std::string()), "mine");
  EXPECT_TRUE(store->FindValueByPath(u"B")->Modified());
}

TEST_F(MonitorStoreTest, AWriteToAnotherFileInTheFolderMergesNothing) {
  auto store = WatchingStore(Str("A", "1"));
  const uint64_t merges = ChangeMonitorMergeCount();
  OutsideWriteTo(ConfigHome() + "/Nortwick/Other.xml", SettingsFile(Str("A", "other")));
  Settle();
  EXPECT_EQ(ChangeMonitorMergeCount(), merges);
  EXPECT_EQ(store->GetString(std::string("A"), std::string()), "1");
}

TEST_F(MonitorStoreTest, StoresOnOneFileAreMergedSeparatelyInTheOrderTheyRegistered) {
  OutsideWrite(SettingsFile(Str("A", "1")));
  std::mutex order_mutex;
  std::vector<const TXMLSettings*> order;  // written by the watcher thread
  TXMLSettings first(true);
  TXMLSettings second(true);
  auto merged = [&] {
    std::lock_guard lock(order_mutex);
    return std::exchange(order, {});
  };
  SetMergeObserverForTesting([&](const TXMLSettings& owner) {
    std::lock_guard lock(order_mutex);
    order.push_back(&owner);
  });

  ASSERT_TRUE(second.Load(false, std::string("App")));
  ASSERT_TRUE(first.Load(false, std::string("App")));
  second.SetString(std::string("A"), std::string("mine"));
  OutsideWrite(SettingsFile(Str("A", "2")));
  Settle();
  EXPECT_EQ(merged(), (std::vector<const TXMLSettings*>{&second, &first}));
  EXPECT_EQ(first.GetString(std::string("A"), std::string()), "2");
  EXPECT_EQ(second.GetString(std::string("A"), std::string()), "mine");

  // Loading again registers anew, at the end of the list.
  ASSERT_TRUE(second.Load(false, std::string("App")));
  OutsideWrite(SettingsFile(Str("A", "3")));
  Settle();
  EXPECT_EQ(merged(), (std::vector<const TXMLSettings*>{&first, &second}));
  EXPECT_EQ(second.GetString(std::string("A"), std::string()), "3");
}

TEST_F(MonitorStoreTest, AChangeOfAMultiStringDelimiterAloneIsNotPickedUp) {
  auto store = WatchingStore(
      "<Value Name=\"M\" Type=\"MultiString\" Delimiter=\";\"><Contents>a;b</Contents></Value>");
  const uint64_t merges = ChangeMonitorMergeCount();
  OutsideWrite(SettingsFile(
      "<Value Name=\"M\" Type=\"MultiString\">"
      "<Contents>&quot;a&quot;,&quot;b&quot;</Contents></Value>"));
  Settle();
  EXPECT_EQ(ChangeMonitorMergeCount(), merges + 1);
  const TXMLValue* m = store->FindValueByPath(u"M");
  EXPECT_EQ(m->Delimiter(), u';');
  EXPECT_EQ(m->GetAsMultiString(), (std::vector<std::u16string>{u"a", u"b"}));
}

TEST_F(MonitorStoreTest, AHalfWrittenFileIsReportedOnceAndTheNextWriteIsMerged) {
  auto store = WatchingStore(Str("A", "1"));
  const std::string whole = SettingsFile(Str("A", "2"));
  OutsideWrite(whole.substr(0, whole.size() / 2), "inplace");
  Settle();
  Settle();  // a second pass without a change reads nothing again
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0], "The XML configuration file " + file_ + " has improper format");
  EXPECT_EQ(store->GetString(std::string("A"), std::string()), "1");

  OutsideWrite(whole, "inplace");
  Settle();
  EXPECT_EQ(store->GetString(std::string("A"), std::string()), "2");
  EXPECT_EQ(Reports().size(), 1u);
}

// Another process rewrites the file in place over and over, each time closing it half-written
// before it completes it: no half is reported, and the last version is merged.
TEST_F(MonitorStoreTest, HalfWrittenStatesCompletedAMomentLaterAreNotReported) {
  constexpr int kRewrites = 300;
  auto store = WatchingStore(Str("A", "start"));
  auto result = testsupport::RunProcess(
      MONITOR_FILE_WRITER,
      {MONITOR_FILE_WRITER, "halves", file_, std::to_string(kRewrites), SettingsFile(Str("A", "#"))});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  Settle();
  EXPECT_EQ(store->GetString(std::string("A"), std::string()), std::to_string(kRewrites - 1));
  EXPECT_TRUE(Reports().empty()) << Reports().size() << " reports, the first: " << Reports().front();
}

TEST_F(MonitorStoreTest, AFailedLoadLeavesNoWatch) {
  struct Case {
    const char* what;
    std::string content;  // empty: no file at all
  };
  const Case cases[] = {{"missing file", ""}, {"malformed file", "<Application>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = WatchingStore(Str("A", "1"));
    if (!c.content.empty()) OutsideWriteTo(ConfigHome() + "/Nortwick/Broken.xml", c.content);
    EXPECT_FALSE(store->Load(false, std::string(c.content.empty() ? "Missing" : "Broken")));
    EXPECT_TRUE(store->WatchedPath().empty());

    const uint64_t merges = ChangeMonitorMergeCount();
    OutsideWrite(SettingsFile(Str("A", "2")));
    OutsideWriteTo(ConfigHome() + "/Nortwick/Missing.xml", SettingsFile(Str("A", "3")));
    Settle();
    EXPECT_EQ(ChangeMonitorMergeCount(), merges);
    EXPECT_EQ(store->GetString(std::string("A"), std::string()), "1");
    std::remove((ConfigHome() + "/Nortwick/Missing.xml").c_str());
  }
}

TEST_F(MonitorStoreTest, NoThreadOrDescriptorOutlivesTheLastWatchingStore) {
  // A sanitizer runtime starts a helper thread of its own at the first thread creation; let it
  // exist before the count is taken.
  std::thread([] {}).join();
  const int threads = testsupport::ThreadCount();
  const int descriptors = testsupport::OpenHandleCount();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto first = WatchingStore(Str("A", "1"));
    auto second = std::make_unique<TXMLSettings>(true);
    EXPECT_EQ(testsupport::ThreadCount(), threads + 1);
    EXPECT_EQ(testsupport::OpenHandleCount(), descriptors + 2);  // the notifications, the wake-up
    first.reset();
    OutsideWrite(SettingsFile(Str("A", "2")));
    Settle();  // the watcher still serves the second store
    second.reset();
    EXPECT_FALSE(SyncChangeMonitor(kMaxWait));
    EXPECT_EQ(testsupport::OpenHandleCount(), descriptors);
    // A joined thread leaves the task list right after it has woken its joiner.
    for (auto until = std::chrono::steady_clock::now() + kMaxWait;
         testsupport::ThreadCount() != threads && std::chrono::steady_clock::now() < until;) {
      std::this_thread::yield();
    }
    EXPECT_EQ(testsupport::ThreadCount(), threads);
  }
}

// The watcher starts with the first watched file, not with the first watching store: a store
// that loads nothing (a missing file) and saves starts no thread and opens no descriptor.
TEST_F(MonitorStoreTest, TheWatcherStartsWithTheFirstWatchedFile) {
  std::thread([] {}).join();  // the sanitizer runtime's helper thread, as above
  const int threads = testsupport::ThreadCount();
  const int descriptors = testsupport::OpenHandleCount();
  {
    TXMLSettings store(true);
    EXPECT_FALSE(store.Load(false, std::string("Missing")));
    store.SetString(std::string("A"), std::string("1"));
    store.SaveAll(std::string("Saved"));
    EXPECT_EQ(testsupport::ThreadCount(), threads);
    EXPECT_EQ(testsupport::OpenHandleCount(), descriptors);
    EXPECT_FALSE(SyncChangeMonitor(kMaxWait));

    OutsideWrite(SettingsFile(Str("A", "2")));
    ASSERT_TRUE(store.Load(false, std::string("App")));
    EXPECT_EQ(testsupport::ThreadCount(), threads + 1);
    EXPECT_TRUE(SyncChangeMonitor(kMaxWait));
  }
  EXPECT_EQ(testsupport::OpenHandleCount(), descriptors);
}

// Stores come and go on this thread, and a long-lived one is read and written on another, while
// a separate process replaces the file over and over: the watcher starts and ends many times,
// and no tree is read or written during a merge into it (ThreadSanitizer checks that).
TEST_F(MonitorStoreTest, StoresComeAndGoWhileAnotherProcessRewritesTheFile) {
  constexpr int kRewrites = 1000;
  OutsideWrite(SettingsFile(Str("A", "start")));
  std::thread writer([&] {
    const std::string text =
        SettingsFile(Str("A", "#") + "<Key Name=\"K\">" + Str("B", "b#") + "</Key>");
    auto result = testsupport::RunProcess(
        MONITOR_FILE_WRITER, {MONITOR_FILE_WRITER, "loop", file_, std::to_string(kRewrites), text});
    EXPECT_EQ(result.exit_code, 0) << result.err;
  });

  // Alone: every store starts the watcher and ends it.
  for (int round = 0; round < 50; ++round) {
    TXMLSettings store(true);
    store.Load(false, std::string("App"));
    store.GetString(std::string("\\K\\B"), std::string());
  }

  // Beside a store that lives on and is used on another thread.
  TXMLSettings keeper(true);
  ASSERT_TRUE(keeper.Load(false, std::string("App")));
  std::atomic<bool> done{false};
  std::thread user([&] {
    for (int round = 0; !done.load(); ++round) {
      keeper.GetString(std::string("A"), std::string());
      keeper.GetMultiString(std::string("\\K\\B"));
      keeper.SetString(std::string("\\K\\Mine"), std::to_string(round));
      auto lock = keeper.LockTree();
      if (const TXMLKey* k = keeper.GetRoot()->FindKey(u"K")) (void)k->GetValueCount();
    }
  });
  for (int round = 0; round < 150; ++round) {
    TXMLSettings store(true);
    store.Load(false, std::string("App"));
    store.GetString(std::string("\\K\\B"), std::string());
    if (round % 25 == 0) store.SaveAll(std::string("Copy"));
  }
  writer.join();
  done = true;
  user.join();
  Settle();
  EXPECT_EQ(keeper.GetString(std::string("A"), std::string()), std::to_string(kRewrites - 1));
  EXPECT_TRUE(Reports().empty());
}

}  // namespace
