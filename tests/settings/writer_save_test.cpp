// SaveAll against the real file system: where the file goes, its permissions, the atomic
// replacement, and the reports when it cannot be written.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system_error.h"
#include "support/file_util.h"
#include "writer_fixture.h"

namespace xmlsettings {
namespace {

namespace fs = std::filesystem;
using writertest::SaveAllTest;

TEST_F(SaveAllTest, WritesTheUserFileOwnerOnlyAndChangesNothingInTheStore) {
  ::umask(0);  // owner-only must not depend on the umask
  TXMLSettings store(false);
  ASSERT_TRUE(store.SetString(u"\\Paths\\Movie", u"/videos/a.kvr"));
  store.GetRoot()->AddValue(u"Count", int32_t{5});

  store.SaveAll(std::string("KVCmd Config"));

  EXPECT_EQ(testsupport::ReadFileBytes(UserFile("KVCmd Config")), Expected(store));
  ExpectMode(UserFile("KVCmd Config"), 0600);
  ExpectMode(ConfigHome() + "/Nortwick", 0700);
  EXPECT_EQ(Entries(ConfigHome() + "/Nortwick"), std::vector<std::string>{"KVCmd Config.xml"});
  EXPECT_TRUE(store.FindValueByPath(u"\\Paths\\Movie")->Modified());  // only reading clears it
  EXPECT_FALSE(store.Common());
  EXPECT_TRUE(store.FilePath().empty());
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(records_.empty());
}

// A file of many writer buffers is written while the writer goes on: every buffer must land
// whole and in order, and nothing but the file may be left in the folder.
TEST_F(SaveAllTest, AFileOfManyBuffersIsWrittenWholeAndInOrder) {
  TXMLSettings store(false);
  for (int i = 0; i < 30000; ++i) {
    const std::string name = "v" + std::to_string(i);
    TXMLKey* key = store.CreateKeyByPath(u"K" + std::u16string(1, static_cast<char16_t>(u'a' + i % 7)));
    key->AddValue(std::u16string(name.begin(), name.end()), std::u16string(static_cast<std::size_t>(i % 97), u'x'));
  }

  store.SaveAll(u"Many");

  const std::string written = testsupport::ReadFileBytes(UserFile("Many"));
  EXPECT_GT(written.size(), 4u * 256 * 1024);
  EXPECT_TRUE(written == Expected(store));  // megabytes: no dump of both on failure
  EXPECT_EQ(Entries(ConfigHome() + "/Nortwick"), std::vector<std::string>{"Many.xml"});
  EXPECT_TRUE(messages_.empty());
}

TEST_F(SaveAllTest, AMissingUserConfigFolderIsCreatedForTheFirstSave) {
  fs::remove_all(ConfigHome());
  xmlsettings::ResetSettingsFoldersForTesting();
  TXMLSettings store(false);
  store.SaveAll(std::string("KVCmd Config"));
  EXPECT_EQ(testsupport::ReadFileBytes(UserFile("KVCmd Config")), Expected(store));
  ExpectMode(ConfigHome(), 0700);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(SaveAllTest, EightBitNameIsUtf8AndLosesItsFolderPart) {
  TXMLSettings store(false);
  store.SaveAll(std::string("../elsewhere/R\xC3\xA9glages"));
  EXPECT_EQ(testsupport::ReadFileBytes(UserFile("R\xC3\xA9glages")), Expected(store));
}

TEST_F(SaveAllTest, AllUsersFileIsSharedWhateverTheUmask) {
  ::umask(077);
  TXMLSettings store(false);
  EXPECT_FALSE(store.Load(true, u"Shared"));  // missing; makes the store an all-users one
  store.GetRoot()->AddValue(u"On", true);

  store.SaveAll(u"Shared");

  EXPECT_EQ(testsupport::ReadFileBytes(CommonFile("Shared")), Expected(store));
  ExpectMode(CommonFile("Shared"), 0666);
  ExpectMode(ConfigDirs() + "/Nortwick", 01777);  // sticky: each account removes only its own files
  EXPECT_FALSE(fs::exists(UserFile("Shared")));
}

TEST_F(SaveAllTest, ExistingFileKeepsItsPermissionsAndALinkStaysALink) {
  testsupport::WriteFileBytes(UserFile("Plain"), "old");
  ASSERT_EQ(::chmod(UserFile("Plain").c_str(), 0640), 0);
  testsupport::WriteFileBytes(PathIn("real/Linked.xml"), "old");
  ASSERT_EQ(::chmod(PathIn("real/Linked.xml").c_str(), 0604), 0);
  fs::create_symlink("../../../real/Linked.xml", UserFile("Linked"));

  TXMLSettings store(false);
  store.GetRoot()->AddValue(u"v", u"new");
  store.SaveAll(u"Plain");
  store.SaveAll(u"Linked");

  EXPECT_EQ(testsupport::ReadFileBytes(UserFile("Plain")), Expected(store));
  ExpectMode(UserFile("Plain"), 0640);
  EXPECT_TRUE(fs::is_symlink(UserFile("Linked")));
  EXPECT_EQ(testsupport::ReadFileBytes(PathIn("real/Linked.xml")), Expected(store));
  ExpectMode(PathIn("real/Linked.xml"), 0604);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(SaveAllTest, MissingParentFolderIsReportedOnceAfterTheLastAttempt) {
  const std::string missing = PathIn("missing/xdg");
  PointCommonDataFolder(missing);
  TXMLSettings store(false);
  EXPECT_FALSE(store.Load(true, u"Shared"));
  ASSERT_TRUE(messages_.empty());
  const std::string path = testsupport::NativePath(missing + "/Nortwick/Shared.xml");

  const auto start = std::chrono::steady_clock::now();
  store.SaveAll(u"Shared");
  const auto waited = std::chrono::steady_clock::now() - start;

  const std::string text = "The XML configuration file " + path +
                           " can not be create.d (SaveAll)\n\nCurrent directory is " +
                           platform::CurrentDirectory() + "\n\nError code 2 (0x00000002)\n" +
                           platform::SystemErrorText(ENOENT);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].caption, "Error");
  EXPECT_EQ(messages_[0].text, text);
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].type, platform::EventType::kError);
  EXPECT_EQ(records_[0].event_id, 3u);
  EXPECT_EQ(records_[0].strings,
            (std::vector<std::string>{text, platform::ExecutablePath(), platform::SystemErrorText(ENOENT)}));
  EXPECT_GE(waited, std::chrono::milliseconds(100 * 5));  // every attempt was made
  EXPECT_FALSE(fs::exists(missing));
}

#if !defined(_WIN32)  // fork and a per-process limit of file sizes (RLIMIT_FSIZE)
// A save in a child process whose files may not grow past 4 KiB: the write of the new text fails
// part-way, as on a full disk. The child exits 0 when it saw exactly the expected report.
struct CutShortCase {
  const char* label;
  bool old_file;
  bool ignore_signal;  // otherwise SIGXFSZ kills the child in the middle of the write
};

TEST_F(SaveAllTest, WriteThatFailsPartWayLeavesTheOldFileIntact) {
  const CutShortCase cases[] = {
      {"write fails, old file", true, true},
      {"killed while writing, old file", true, false},
      {"write fails, no file yet", false, true},
  };
  const std::string folder = ConfigHome() + "/Nortwick";
  const std::string path = UserFile("Big");
  const std::string old_bytes = "<?xml version=\"1.0\"?><Application/>";
  for (const CutShortCase& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(folder);
    if (c.old_file) testsupport::WriteFileBytes(path, old_bytes);
    messages_.clear();

    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      std::signal(SIGXFSZ, c.ignore_signal ? SIG_IGN : SIG_DFL);
      struct rlimit limit {4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      TXMLSettings store(false);
      store.GetRoot()->AddValue(u"Text", std::u16string(1 << 20, u'x'));
      store.SaveAll(u"Big");
      bool reported = messages_.size() == 1 &&
                      messages_[0].text.find(" can not be written (SaveAll)\n") != std::string::npos &&
                      messages_[0].text.find("Error code 27 (0x0000001B)\nFile too large") !=
                          std::string::npos;
      ::_exit(reported ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.ignore_signal) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    }

    if (c.old_file) {
      EXPECT_EQ(testsupport::ReadFileBytes(path), old_bytes);
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
    if (c.ignore_signal) {  // a killed writer cannot clean up its temporary file
      std::vector<std::string> expected;
      if (c.old_file) expected.push_back("Big.xml");
      EXPECT_EQ(Entries(folder), expected);
    }
  }
}
#endif

}  // namespace
}  // namespace xmlsettings
