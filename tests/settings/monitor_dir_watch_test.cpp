// The folder watcher under the change monitor, against the real system: which writes it
// reports, what it does when a folder cannot be watched or goes away, and its wake-up.
#include "platform/dir_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using platform::DirectoryWatcher;
using FolderId = DirectoryWatcher::FolderId;

class DirWatchTest : public testsupport::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    auto created = DirectoryWatcher::Create();
    ASSERT_TRUE(created.ok()) << created.error().message();
    watcher_ = std::move(created).value();
    fs::create_directories(PathIn("a"));
    fs::create_directories(PathIn("b"));
  }

  void TearDown() override {
    watcher_.reset();
    TempEnvTest::TearDown();
  }

  // Everything the watcher has seen up to now: a Wake makes Wait return even when nothing
  // changed, and whatever was queued before it comes back in the same call.
  DirectoryWatcher::Events Drain() {
    watcher_->Wake();
    auto events = watcher_->Wait();
    EXPECT_TRUE(events.ok());
    EXPECT_TRUE(events.value().woken);
    return events.value();
  }

  static bool Has(const DirectoryWatcher::Events& events, FolderId id) {
    return std::find(events.changed.begin(), events.changed.end(), id) != events.changed.end();
  }

  static void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  std::unique_ptr<DirectoryWatcher> watcher_;
};

TEST_F(DirWatchTest, ReportsWritesRenamesAndCreationsInTheWatchedFolderOnly) {
  FolderId a = watcher_->AddFolder(PathIn("a"));
  FolderId b = watcher_->AddFolder(PathIn("b"));
  EXPECT_TRUE(watcher_->IsWatched(a));
  fs::create_directories(PathIn("a/sub"));

  struct Case {
    const char* what;
    std::function<void()> change;
    bool reported;
  };
  const Case cases[] = {
      {"written and closed", [&] { WriteFile(PathIn("a/s.xml"), "1"); }, true},
      {"renamed into place",
       [&] {
         WriteFile(PathIn("b/tmp"), "2");
         Drain();
         fs::rename(PathIn("b/tmp"), PathIn("a/s.xml"));
       },
       true},
      {"created empty", [&] { std::ofstream(PathIn("a/new")); }, true},
      {"read only", [&] { std::ifstream(PathIn("a/s.xml")).get(); }, false},
      {"removed", [&] { fs::remove(PathIn("a/new")); }, false},
      {"in a sub-folder", [&] { WriteFile(PathIn("a/sub/s.xml"), "3"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Drain();
    c.change();
    DirectoryWatcher::Events events = Drain();
    EXPECT_EQ(Has(events, a), c.reported);
    EXPECT_FALSE(Has(events, b));
    EXPECT_FALSE(events.rescan);
  }
}

TEST_F(DirWatchTest, APartialWriteIsReportedOnlyWhenTheFileIsClosed) {
  FolderId a = watcher_->AddFolder(PathIn("a"));
  WriteFile(PathIn("a/s.xml"), "old");
  Drain();
  std::FILE* file = std::fopen(PathIn("a/s.xml").c_str(), "r+");
  ASSERT_NE(file, nullptr);
  std::fputs("new", file);
  std::fflush(file);
  EXPECT_FALSE(Has(Drain(), a));
  std::fclose(file);
  EXPECT_TRUE(Has(Drain(), a));
}

TEST_F(DirWatchTest, TheSameFolderIsOneWatchCountedPerUser) {
  FolderId first = watcher_->AddFolder(PathIn("a"));
  FolderId second = watcher_->AddFolder(PathIn("a"));
  EXPECT_EQ(first, second);
  watcher_->RemoveFolder(first);
  EXPECT_TRUE(watcher_->IsWatched(first));
  WriteFile(PathIn("a/s.xml"), "1");
  EXPECT_TRUE(Has(Drain(), first));

  watcher_->RemoveFolder(first);
  EXPECT_FALSE(watcher_->IsWatched(first));
  WriteFile(PathIn("a/s.xml"), "2");
  DirectoryWatcher::Events events = Drain();
  EXPECT_TRUE(events.changed.empty());
  EXPECT_FALSE(events.rescan);
  watcher_->RemoveFolder(first);  // unknown by now: ignored
}

TEST_F(DirWatchTest, AFolderAddedAgainAfterItsLastUserLeftIsReportedAgain) {
  // The first few keep their watches while idle; the oldest lose them as more become idle.
  std::vector<FolderId> ids;
  for (int i = 0; i < 7; ++i) {
    fs::create_directories(PathIn("f" + std::to_string(i)));
    ids.push_back(watcher_->AddFolder(PathIn("f" + std::to_string(i))));
  }
  for (FolderId id : ids) watcher_->RemoveFolder(id);
  for (int i : {0, 6}) {
    SCOPED_TRACE(i);
    const std::string folder = PathIn("f" + std::to_string(i));
    WriteFile(folder + "/idle.xml", "1");
    EXPECT_TRUE(Drain().changed.empty());
    FolderId again = watcher_->AddFolder(folder);
    EXPECT_TRUE(watcher_->IsWatched(again));
    WriteFile(folder + "/s.xml", "2");
    EXPECT_TRUE(Has(Drain(), again));
  }
}

TEST_F(DirWatchTest, AFolderNamedTwiceSharesItsWatchUntilBothAreRemoved) {
  FolderId plain = watcher_->AddFolder(PathIn("a"));
  FolderId dotted = watcher_->AddFolder(PathIn("a/."));
  EXPECT_NE(plain, dotted);
  watcher_->RemoveFolder(plain);
  WriteFile(PathIn("a/s.xml"), "1");
  DirectoryWatcher::Events events = Drain();
  EXPECT_TRUE(Has(events, dotted));
  EXPECT_FALSE(events.rescan);
}

TEST_F(DirWatchTest, AMissingFolderIsWatchedOnceItExists) {
  FolderId later = watcher_->AddFolder(PathIn("later"));
  EXPECT_FALSE(watcher_->IsWatched(later));
  // Still missing: Wait blocks as usual and reports only the wake-up.
  DirectoryWatcher::Events events = Drain();
  EXPECT_FALSE(events.rescan);

  fs::create_directories(PathIn("later"));
  auto next = watcher_->Wait();  // returns at once: the folder is watched now
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(next.value().rescan);
  EXPECT_FALSE(next.value().woken);
  EXPECT_TRUE(watcher_->IsWatched(later));
  WriteFile(PathIn("later/s.xml"), "1");
  EXPECT_TRUE(Has(Drain(), later));
}

TEST_F(DirWatchTest, AFolderDeletedOrMovedAwayAsksForARescanAndIsWatchedAgain) {
  for (bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "moved" : "deleted");
    FolderId a = watcher_->AddFolder(PathIn("a"));
    Drain();
    if (moved) {
      fs::rename(PathIn("a"), PathIn("gone"));
    } else {
      fs::remove_all(PathIn("a"));
    }
    DirectoryWatcher::Events events = Drain();
    EXPECT_TRUE(events.rescan);
    EXPECT_FALSE(watcher_->IsWatched(a));

    // A write into the moved folder is not the watched path any more.
    if (moved) WriteFile(PathIn("gone/s.xml"), "1");
    fs::create_directories(PathIn("a"));
    auto next = watcher_->Wait();
    ASSERT_TRUE(next.ok());
    EXPECT_TRUE(next.value().rescan);
    EXPECT_FALSE(Has(next.value(), a));
    EXPECT_TRUE(watcher_->IsWatched(a));
    WriteFile(PathIn("a/s.xml"), "2");
    EXPECT_TRUE(Has(Drain(), a));
    watcher_->RemoveFolder(a);
    fs::remove_all(PathIn("gone"));
  }
}

TEST_F(DirWatchTest, AnOverflowingEventQueueAsksForARescan) {
  long limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  if (limit <= 0 || limit > 100000) GTEST_SKIP() << "event queue limit " << limit;
  watcher_->AddFolder(PathIn("a"));
  // Each new file queues a creation and a close: twice the limit is well past it.
  for (long i = 0; i < limit; ++i) WriteFile(PathIn("a/f" + std::to_string(i)), "");
  DirectoryWatcher::Events events = Drain();
  EXPECT_TRUE(events.rescan);
}

TEST_F(DirWatchTest, FileVersionChangesWithTheContentAndNotWithAReading) {
  WriteFile(PathIn("a/s.xml"), "1");
  auto before = platform::ReadFileVersion(PathIn("a/s.xml"));
  ASSERT_TRUE(before.ok());
  std::ifstream(PathIn("a/s.xml")).get();
  EXPECT_EQ(platform::ReadFileVersion(PathIn("a/s.xml")).value(), before.value());

  // Replaced by rename within the same clock tick: a new file all the same.
  WriteFile(PathIn("a/tmp"), "2");
  fs::rename(PathIn("a/tmp"), PathIn("a/s.xml"));
  EXPECT_NE(platform::ReadFileVersion(PathIn("a/s.xml")).value(), before.value());

  auto missing = platform::ReadFileVersion(PathIn("a/none.xml"));
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
