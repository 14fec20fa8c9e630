// Files that other accounts can place where the store reads and writes: links to files the
// caller must not touch, FIFOs, devices, folders, another account's file. Met by store Load,
// by SaveAll and by a watching store, as root with the placements made by a second,
// unprivileged account in the sticky all-users folder: nothing hangs, nothing outside the
// folder is read or written, and what must be reported is reported once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/event_log.h"
#include "platform/message_box.h"
#include "settings/change_monitor.h"
#include "settings/settings_folders.h"
#include "settings/text_helpers.h"
#include "settings/xml_settings.h"
#include "support/file_util.h"
#include "support/other_account.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace xmlsettings;
using testsupport::ReadFileBytes;
using testsupport::RunAsOtherAccount;
using testsupport::WriteFileBytes;

constexpr std::chrono::seconds kMaxWait{60};  // only against a hang

std::string SettingsFile(const std::string& name, const std::string& text) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Application Name=\"App\"><Program Name=\"P\">"
         "<Configuration><Value Name=\"" + name + "\" Type=\"String\"><Contents>" + text +
         "</Contents></Value></Configuration></Program></Application>";
}

// What another account can put at a settings file's name in the shared folder.
enum class Placement { kLinkToRootOnlyFile, kLinkToMissingFileInRootOnlyFolder, kFifo, kLinkToDevZero, kFolder, kOtherAccountsFile };

struct Case {
  const char* what;
  Placement placement;
  bool load_reported;   // Load reports "can not be open"; else it fails (or succeeds) silently
  bool loads;           // Load succeeds
  bool saves;           // SaveAll writes the file
};

// Another account's links are refused under the rule for shared folders (EACCES, silent as for
// any file the caller may not read); a FIFO is no file to read or write (reported).
const Case kCases[] = {
    {"link to a root-only file", Placement::kLinkToRootOnlyFile, false, false, false},
    {"link to a missing file in a root-only folder", Placement::kLinkToMissingFileInRootOnlyFolder, false, false, false},
    {"FIFO", Placement::kFifo, true, false, false},
    {"link to /dev/zero", Placement::kLinkToDevZero, false, false, false},
    {"folder", Placement::kFolder, false, false, false},
    {"file of another account", Placement::kOtherAccountsFile, false, true, true},
};

class HostilePlacementTest : public testsupport::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    if (std::string why = testsupport::WhyNoOtherAccount(); !why.empty()) GTEST_SKIP() << why;
    ResetSettingsFoldersForTesting();
    platform::SetMessageBoxSinkForTesting([this](const std::string& text, const std::string&) {
      std::lock_guard lock(mutex_);
      reports_.push_back(text);
    });
    platform::SetEventLogSinkForTesting([](const platform::EventRecord&) {});
    testsupport::OpenPathForOthers(Root());
    // The all-users folder as the store makes it: sticky, writable by every account.
    {
      TXMLSettings store(false);
      store.Load(true, std::string("Seed"));
      store.SaveAll(std::string("Seed"));
    }
    folder_ = ConfigDirs() + "/Nortwick";
    file_ = folder_ + "/App.xml";
    fs::create_directory(PathIn("private"));
    ::chmod(PathIn("private").c_str(), 0700);
    secret_ = PathIn("private/secret.xml");
    WriteFileBytes(secret_, SettingsFile("Secret", "root only"));
  }

  void TearDown() override {
    platform::SetMessageBoxSinkForTesting(nullptr);
    platform::SetEventLogSinkForTesting(nullptr);
    ResetSettingsFoldersForTesting();
    TempEnvTest::TearDown();
  }

  // The other account makes the placement at `path` (in the shared folder).
  void Place(Placement placement, const std::string& path) {
    const std::string secret = secret_, missing = PathIn("private/new.xml");
    const std::string other_file = SettingsFile("Other", "other's value");
    int code = RunAsOtherAccount([&] {
      switch (placement) {
        case Placement::kLinkToRootOnlyFile: return ::symlink(secret.c_str(), path.c_str());
        case Placement::kLinkToMissingFileInRootOnlyFolder: return ::symlink(missing.c_str(), path.c_str());
        case Placement::kFifo: return ::mkfifo(path.c_str(), 0666);
        case Placement::kLinkToDevZero: return ::symlink("/dev/zero", path.c_str());
        case Placement::kFolder: return ::mkdir(path.c_str(), 0777);
        case Placement::kOtherAccountsFile: {
          ::umask(0);
          FILE* f = std::fopen(path.c_str(), "w");
          if (f == nullptr) return 1;
          std::fputs(other_file.c_str(), f);
          return std::fclose(f);
        }
      }
      return 1;
    });
    ASSERT_EQ(code, 0) << "placing " << path;
  }

  void Remove(const std::string& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
  }

  // Nothing outside the folder was read into `store`, written, or created.
  void ExpectNothingOutsideTouched() {
    EXPECT_EQ(ReadFileBytes(secret_), SettingsFile("Secret", "root only"));
    EXPECT_FALSE(fs::exists(PathIn("private/new.xml")));
  }

  std::vector<std::string> TakeReports() {
    std::lock_guard lock(mutex_);
    return std::exchange(reports_, {});
  }

  std::string folder_, file_, secret_;
  std::mutex mutex_;
  std::vector<std::string> reports_;
};

TEST_F(HostilePlacementTest, LoadAndSaveAllAsRoot) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Place(c.placement, file_);
    {
      TXMLSettings store(false);
      EXPECT_EQ(store.Load(true, std::string("App")), c.loads);
      EXPECT_EQ(store.GetString(std::string("Secret"), std::string("-")), "-");
      auto reports = TakeReports();
      if (c.load_reported) {
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].rfind("The XML configuration file " + file_ + " can not be open (ReadXMLSettingsFile)", 0), 0u)
            << reports[0];
      } else {
        EXPECT_TRUE(reports.empty()) << reports.front();
      }

      store.SetString(std::string("Mine"), std::string("root's value"));
      store.SaveAll(std::string("App"));
      reports = TakeReports();
      if (c.saves) {
        EXPECT_TRUE(reports.empty());
        TXMLSettings reread(false);
        ASSERT_TRUE(reread.Load(true, std::string("App")));
        EXPECT_EQ(reread.GetString(std::string("Mine"), std::string()), "root's value");
      } else {
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].rfind("The XML configuration file " + file_ + " can not be create.d (SaveAll)", 0), 0u)
            << reports[0];
      }
    }
    ExpectNothingOutsideTouched();
    // No temporary file stays; the placement itself is left as it was.
    for (const auto& entry : fs::directory_iterator(folder_)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
    Remove(file_);
  }
}

// Each placement swapped in under a watching store: the watcher neither hangs nor reads through
// the link, reports what Load reports (once), and merges the next good file.
TEST_F(HostilePlacementTest, WatchingStoreAsRoot) {
  WriteFileBytes(file_, SettingsFile("Value", "start"));
  TXMLSettings store(true);
  ASSERT_TRUE(store.Load(true, std::string("App")));
  int round = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string incoming = folder_ + "/incoming";
    Place(c.placement, incoming);
    Remove(file_);
    ASSERT_EQ(::rename(incoming.c_str(), file_.c_str()), 0);
    ASSERT_TRUE(SyncChangeMonitor(kMaxWait));
    EXPECT_EQ(store.GetString(std::string("Secret"), std::string("-")), "-");
    EXPECT_EQ(store.GetString(std::string("Other"), std::string("-")), c.loads ? "other's value" : "-");
    auto reports = TakeReports();
    EXPECT_EQ(reports.size(), c.load_reported ? 1u : 0u);
    ExpectNothingOutsideTouched();

    // The watcher still serves the store.
    const std::string next = "round " + std::to_string(++round);
    Remove(file_);
    WriteFileBytes(incoming, SettingsFile("Value", next));
    ASSERT_EQ(::rename(incoming.c_str(), file_.c_str()), 0);
    ASSERT_TRUE(SyncChangeMonitor(kMaxWait));
    EXPECT_EQ(store.GetString(std::string("Value"), std::string()), next);
  }
}

// The other account writes root's all-users file: the sticky folder refuses the rename, so the
// store writes it in place; the file stays root's, and it never follows root's files elsewhere.
TEST_F(HostilePlacementTest, AnotherAccountSavesRootsAllUsersFileInPlace) {
  {
    TXMLSettings store(false);
    store.Load(true, std::string("App"));
    store.SetString(std::string("Root"), std::string("r"));
    store.SaveAll(std::string("App"));
  }
  struct stat before;
  ASSERT_EQ(::stat(file_.c_str(), &before), 0);
  ASSERT_EQ(before.st_uid, 0u);
  ASSERT_EQ(before.st_mode & 07777, 0666u);

  int code = RunAsOtherAccount([] {
    TXMLSettings store(false);
    if (!store.Load(true, std::string("App"))) return 1;
    store.SetString(std::string("Other"), std::string("o"));
    store.SaveAll(std::string("App"));
    return 0;
  });
  ASSERT_EQ(code, 0);
  struct stat after;
  ASSERT_EQ(::stat(file_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, 0u);
  TXMLSettings reread(false);
  ASSERT_TRUE(reread.Load(true, std::string("App")));
  EXPECT_EQ(reread.GetString(std::string("Root"), std::string()), "r");
  EXPECT_EQ(reread.GetString(std::string("Other"), std::string()), "o");
  EXPECT_TRUE(TakeReports().empty());
}

// An all-users folder left without the sticky bit (by an older version) gets it at the next
// save by its owner.
TEST_F(HostilePlacementTest, AnOpenAllUsersFolderBecomesSticky) {
  ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
  TXMLSettings store(false);
  store.Load(true, std::string("App"));
  store.SaveAll(std::string("App"));
  struct stat st;
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
}

}  // namespace
