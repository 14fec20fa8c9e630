// The platform file layer against the real file system, in a temporary folder.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/file_util.h"
#include "support/other_account.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

// Drives reads, atomic writes, copies and folder creation on real files and checks content, mode
// bits, error codes and the number of entries left in the folder. The entry count is how a
// forgotten temporary file shows up, so it includes the fixture's own two folders. Child processes
// stand in for writers that hit a limit, are killed or run under another account, and they report
// back through their exit status. The platform calls return an error code that is true on failure,
// hence ASSERT_FALSE for success.
class FilesTest : public testsupport::TempEnvTest {};

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file type but keeps the sticky bit along with the permissions, so a shared folder
  // reads as 01777.
  return st.st_mode & 07777;
}

size_t EntriesIn(const std::string& dir) {
  // Counts hidden names too, which matters because temporary files start with a dot; "." and ".."
  // are not listed.
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST_F(FilesTest, AtomicWriteCreatesReplacesAndLeavesNoTemporaryFile) {
  std::string path = PathIn("a.xml");
  ASSERT_FALSE(platform::WriteFileAtomically(path, "one"));
  EXPECT_EQ(ReadFileBytes(path), "one");
  ASSERT_FALSE(platform::WriteFileAtomically(path, "two, longer"));
  EXPECT_EQ(ReadFileBytes(path), "two, longer");
  ASSERT_FALSE(platform::WriteFileAtomically(path, ""));
  EXPECT_EQ(ReadFileBytes(path), "");
  EXPECT_EQ(EntriesIn(Root()), 3u);  // a.xml beside the fixture's home and etc
}

TEST_F(FilesTest, AtomicWriteGivesNewFilesTheirAccessAndKeepsAnExistingFilesMode) {
  std::string owner = PathIn("owner.xml"), shared = PathIn("shared.xml");
  ::umask(022);
  ASSERT_FALSE(platform::WriteFileAtomically(owner, "x", platform::FileAccess::kOwnerOnly));
  ASSERT_FALSE(platform::WriteFileAtomically(shared, "x", platform::FileAccess::kEveryone));
  EXPECT_EQ(ModeOf(owner), 0600u);
  // A plain create under umask 022 would give 0644, so 0666 shows that the mode is set regardless
  // of the umask.
  EXPECT_EQ(ModeOf(shared), 0666u);

  // 0640 matches neither access value used here, so finding it after the next save proves it came
  // from the old file.
  ASSERT_EQ(::chmod(owner.c_str(), 0640), 0);
  ASSERT_FALSE(platform::WriteFileAtomically(owner, "y", platform::FileAccess::kEveryone));
  EXPECT_EQ(ModeOf(owner), 0640u);
}

TEST_F(FilesTest, AtomicWriteThroughASymlinkReplacesTheTargetAndKeepsTheLink) {
  WriteFileBytes(PathIn("real/target.xml"), "old");
  // The target is relative and resolves from the folder that holds the link.
  fs::create_symlink("real/target.xml", PathIn("link.xml"));
  ASSERT_FALSE(platform::WriteFileAtomically(PathIn("link.xml"), "new"));
  EXPECT_TRUE(fs::is_symlink(PathIn("link.xml")));
  EXPECT_EQ(ReadFileBytes(PathIn("real/target.xml")), "new");
}

TEST_F(FilesTest, FailedAtomicWritesLeaveEverythingAsItWas) {
  fs::create_directory(PathIn("dir.xml"));
  EXPECT_TRUE(platform::WriteFileAtomically(PathIn("dir.xml"), "x"));
  EXPECT_TRUE(fs::is_directory(PathIn("dir.xml")));
  // The writer does not create missing parent folders.
  EXPECT_TRUE(platform::WriteFileAtomically(PathIn("missing/a.xml"), "x"));
  EXPECT_FALSE(testsupport::PathExists(PathIn("missing")));
}

// A write that dies part-way (the file-size limit) never touches the old file.
TEST_F(FilesTest, AWriteCutShortByTheFileSizeLimitKeepsTheOldFile) {
  std::string path = PathIn("big.xml");
  WriteFileBytes(path, "precious");
  // The limit is set in a child because lowering the hard limit as well would bind the test
  // process for the rest of its run.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // make write() fail with EFBIG instead of killing us
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    // 100000 bytes cross the 4096-byte limit, so the write fails after part of the content is
    // already on disk.
    std::error_code error = platform::WriteFileAtomically(path, std::string(100000, 'x'));
    // _exit leaves without running the parent's exit handlers in the copy; status 0 means the
    // write failed as wanted.
    _exit(error ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed";
  EXPECT_EQ(ReadFileBytes(path), "precious");
  EXPECT_EQ(EntriesIn(Root()), 3u) << "temporary file left behind";
}

TEST_F(FilesTest, MakeDirectoryCreatesOneLevelWithItsAccess) {
  ::umask(022);
  EXPECT_FALSE(platform::MakeDirectory(PathIn("shared"), platform::FileAccess::kEveryone));
  // The umask 022 would have cut this to 0755; the sticky bit stops accounts from renaming or
  // deleting each other's files.
  EXPECT_EQ(ModeOf(PathIn("shared")), 01777u);
  EXPECT_FALSE(platform::MakeDirectory(PathIn("public"), platform::FileAccess::kPublicRead));
  EXPECT_EQ(ModeOf(PathIn("public")), 0755u);
  EXPECT_FALSE(platform::MakeDirectory(PathIn("mine"), platform::FileAccess::kOwnerOnly));
  EXPECT_EQ(ModeOf(PathIn("mine")), 0700u);
  // An existing folder is an error, so callers that only want it to be there must accept EEXIST.
  EXPECT_EQ(platform::MakeDirectory(PathIn("mine")).value(), EEXIST);
  EXPECT_EQ(platform::MakeDirectory(PathIn("no/such")).value(), ENOENT);
}

TEST_F(FilesTest, CopyReadAndRemove) {
  // The explicit length 3 keeps the zero byte; built from the literal alone, the string would end
  // after "a".
  WriteFileBytes(PathIn("src"), std::string("a\0b", 3));
  WriteFileBytes(PathIn("dst"), "to be replaced, longer");
  // The old content is longer than the source, so a copy that did not cut the file would leave its
  // tail behind.
  ASSERT_FALSE(platform::CopyFile(PathIn("src"), PathIn("dst")));
  auto read = platform::ReadWholeFile(PathIn("dst"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value(), std::string("a\0b", 3));
  EXPECT_TRUE(platform::CopyFile(PathIn("nothing"), PathIn("dst2")));
  // A failed copy must not leave an empty destination.
  EXPECT_FALSE(testsupport::PathExists(PathIn("dst2")));
  EXPECT_FALSE(platform::RemoveFile(PathIn("src")));
  EXPECT_EQ(platform::ReadWholeFile(PathIn("src")).error().value(), ENOENT);
  EXPECT_EQ(platform::ReadWholeFile(Root()).error().value(), EISDIR);
}

TEST_F(FilesTest, CurrentAndExecutablePaths) {
  // The expected path is canonical because the temporary folder may itself be reached through a
  // link.
  EXPECT_EQ(platform::CurrentDirectory(), fs::canonical(Root()).string());
  EXPECT_EQ(platform::ExecutablePath(), fs::canonical("/proc/self/exe").string());
}

// ---- Shared folders, links, non-regular files, size bounds, temporary files ----

TEST(FileLinkRule, FollowsALinkInASharedFolderOnlyForItsOwnerOrTheFolders) {
  // The rule needs both the sticky bit and write access for others: kOpen lacks the first, and
  // kStickyPrivate lacks the second, since 01755 & 0002 is 0.
  constexpr uint32_t kShared = S_IFDIR | 01777, kOpen = S_IFDIR | 0777, kStickyPrivate = S_IFDIR | 01755;
  struct Case {
    uint32_t link_owner, folder_mode, folder_owner, caller;
    bool follows;
  } cases[] = {
      {1000, kShared, 0, 0, false},     // another account's link, followed by root
      {1000, kShared, 0, 1001, false},  // ... by a third account
      {1000, kShared, 0, 1000, true},   // the caller's own link
      {0, kShared, 0, 1000, true},      // the folder owner's link
      {1000, kShared, 1000, 0, true},   // the folder owner's link, in that account's folder
      {1000, kOpen, 0, 0, true},        // not sticky: the rule does not apply
      {1000, kStickyPrivate, 0, 0, true},  // sticky but not writable by all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::MayFollowLink(c.link_owner, c.folder_mode, c.folder_owner, c.caller), c.follows)
        << c.link_owner << " " << std::oct << c.folder_mode << std::dec << " " << c.folder_owner << " " << c.caller;
  }
}

// What a reader meets at a file name: each placement refused at once, with its error.
TEST_F(FilesTest, ReadingRefusesWhatIsNotARegularFileWithoutBlocking) {
  // Nobody writes to this FIFO, so an ordinary blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo(PathIn("fifo.xml").c_str(), 0666), 0);
  // The device never reaches an end, and the link shows that the type is checked on what the name
  // leads to.
  fs::create_symlink("/dev/zero", PathIn("zero.xml"));
  fs::create_directory(PathIn("folder.xml"));
  WriteFileBytes(PathIn("big.xml"), std::string(1000, 'x'));
  struct Case {
    const char* name;
    uint64_t limit;
    int error;
  } cases[] = {{"fifo.xml", platform::kMaxReadBytes, EINVAL},
               {"zero.xml", platform::kMaxReadBytes, EINVAL},
               {"folder.xml", platform::kMaxReadBytes, EISDIR},
               {"missing.xml", platform::kMaxReadBytes, ENOENT},
               {"big.xml", 999, EFBIG}};
  for (const Case& c : cases) {
    auto read = platform::ReadRegularFile(PathIn(c.name), c.limit);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().value(), c.error) << c.name;
  }
  platform::FileVersion version;
  // The limit is inclusive: the same 1000 bytes fail with EFBIG at 999 and pass at 1000.
  auto read = platform::ReadRegularFile(PathIn("big.xml"), 1000, &version);
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value().size(), 1000u);
  auto now = platform::ReadFileVersion(PathIn("big.xml"));
  ASSERT_TRUE(now);
  // Nothing touched the file in between, so the version taken during the read must equal a fresh
  // one.
  EXPECT_EQ(version, now.value());

  // A writer never replaces a FIFO or a device either.
  EXPECT_EQ(platform::WriteFileAtomically(PathIn("fifo.xml"), "x").value(), EINVAL);
  EXPECT_EQ(platform::WriteFileAtomically(PathIn("zero.xml"), "x").value(), EINVAL);
  // The refusal must also leave the FIFO in place, not swap it for a regular file.
  EXPECT_EQ(fs::status(PathIn("fifo.xml")).type(), fs::file_type::fifo);
}

TEST_F(FilesTest, AtomicWriteReportsTheVersionItWroteAndReclaimsDeadWritersTemporaryFiles) {
  std::string path = PathIn("a.xml");
  // Temporary files are named ".", the file name, ".tmp" and digits; only such names may be
  // reclaimed.
  WriteFileBytes(PathIn(".a.xml.tmp123"), "left by a killed save");
  WriteFileBytes(PathIn(".a.xml.tmp456"), "being written right now");
  WriteFileBytes(PathIn(".a.xml.tmpX"), "not one of ours");
  int busy = ::open(PathIn(".a.xml.tmp456").c_str(), O_RDONLY | O_CLOEXEC);
  // The lock marks the file as having a live writer. flock belongs to the open file description,
  // so it holds even against another open in this same process.
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);

  platform::AtomicFileWriter writer;
  ASSERT_FALSE(writer.Open(path));
  ASSERT_FALSE(writer.Write("content"));
  ASSERT_FALSE(writer.Commit());
  EXPECT_FALSE(writer.WroteInPlace());
  auto now = platform::ReadFileVersion(path);
  ASSERT_TRUE(now);
  EXPECT_EQ(writer.WrittenVersion(), now.value());

  EXPECT_FALSE(testsupport::PathExists(PathIn(".a.xml.tmp123")));
  EXPECT_TRUE(testsupport::PathExists(PathIn(".a.xml.tmp456")));
  EXPECT_TRUE(testsupport::PathExists(PathIn(".a.xml.tmpX")));
  ::close(busy);
  // Closing the descriptor dropped the lock, so .tmp456 is now stale and is the one file
  // reclaimed; .tmpX still does not count.
  EXPECT_EQ(platform::ReclaimStaleTemporaryFiles(path), 1);
}

// Writeback started piece by piece, over several of its steps, neither touches the target
// before Commit nor changes a byte of what Commit puts there; with no file open it does nothing.
TEST_F(FilesTest, StartFlushBetweenWritesKeepsTheTargetUntilCommit) {
  std::string path = PathIn("a.xml");
  WriteFileBytes(path, "old");
  std::string expected;
  platform::AtomicFileWriter writer;
  writer.StartFlush();
  ASSERT_FALSE(writer.Open(path));
  for (int piece = 0; piece < 40; ++piece) {
    const std::string bytes(100 * 1024 + piece, static_cast<char>('a' + piece % 26));
    ASSERT_FALSE(writer.Write(bytes));
    writer.StartFlush();
    expected += bytes;
  }
  EXPECT_EQ(ReadFileBytes(path), "old");
  ASSERT_FALSE(writer.Commit());
  writer.StartFlush();
  EXPECT_EQ(ReadFileBytes(path), expected);
  EXPECT_EQ(EntriesIn(Root()), 3u);  // no temporary file left beside it
}

// Saves killed in the middle leave nothing that the next save does not clear away.
TEST_F(FilesTest, KilledWritersLeaveNoTemporaryFileBehind) {
  std::string path = PathIn("a.xml");
  WriteFileBytes(path, "old");
  for (int i = 0; i < 20; ++i) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      platform::AtomicFileWriter writer;
      // Failure exits normally, which the WIFSIGNALED check catches. Otherwise SIGKILL ends the
      // child before the writer's destructor can run, and the kernel drops any lock it held.
      if (writer.Open(path) || writer.Write("half")) _exit(1);
      ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  // This single save has to clear whatever the twenty killed writers left.
  ASSERT_FALSE(platform::WriteFileAtomically(path, "new"));
  EXPECT_EQ(ReadFileBytes(path), "new");
  EXPECT_EQ(EntriesIn(Root()), 3u) << "temporary file left behind";
}

// The placements another account can make in a shared (sticky, world-writable) folder, met by
// root: nothing is read or written through that account's links.
class SharedFolderTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    // GTEST_SKIP returns from SetUp and the test body is not run, so nothing below may be needed
    // for teardown.
    if (std::string why = testsupport::WhyNoOtherAccount(); !why.empty()) GTEST_SKIP() << why;
    testsupport::OpenPathForOthers(Root());
    shared_ = PathIn("shared");
    ASSERT_FALSE(platform::MakeDirectory(shared_, platform::FileAccess::kEveryone));
    // Mode 0700 shuts the other account out, so it can only point a link here and hope root
    // follows it.
    fs::create_directory(PathIn("private"));
    ::chmod(PathIn("private").c_str(), 0700);
    WriteFileBytes(PathIn("private/secret"), "root only");
  }
  // Plants a link as the other account.
  void PlantLink(const std::string& target, const std::string& name) {
    std::string link = shared_ + "/" + name;
    // The link must be created by the other account, because the rule compares the link's owner
    // with the caller and the folder's owner.
    ASSERT_EQ(testsupport::RunAsOtherAccount([&] { return ::symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1; }), 0);
  }
  std::string shared_;
};

TEST_F(SharedFolderTest, AnotherAccountsLinkIsNeitherReadNorWritten) {
  PlantLink(PathIn("private/secret"), "to-secret.xml");
  // A writer that followed this dangling link would create a file inside root's folder.
  PlantLink(PathIn("private/new-file"), "to-missing.xml");
  for (const char* name : {"to-secret.xml", "to-missing.xml"}) {
    std::string path = shared_ + "/" + name;
    auto read = platform::ReadRegularFile(path);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error().value(), EACCES) << name;
    EXPECT_EQ(platform::WriteFileAtomically(path, "overwritten", platform::FileAccess::kEveryone).value(), EACCES)
        << name;
  }
  EXPECT_EQ(ReadFileBytes(PathIn("private/secret")), "root only");
  EXPECT_FALSE(testsupport::PathExists(PathIn("private/new-file")));
  // Just the two planted links: the refused writes left no temporary file.
  EXPECT_EQ(EntriesIn(shared_), 2u);

  // The caller's own link is followed as anywhere else.
  fs::create_symlink(PathIn("private/secret"), shared_ + "/mine.xml");
  ASSERT_FALSE(platform::WriteFileAtomically(shared_ + "/mine.xml", "mine"));
  EXPECT_EQ(ReadFileBytes(PathIn("private/secret")), "mine");
}

// The sticky folder keeps the other account from replacing root's file by rename; it can still
// write it, as every account may, in place.
TEST_F(SharedFolderTest, AnotherAccountsFileIsWrittenInPlace) {
  std::string path = shared_ + "/common.xml";
  ASSERT_FALSE(platform::WriteFileAtomically(path, "root's version", platform::FileAccess::kEveryone));
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  // Codes 1 to 3 tell which step failed in the child: the save, the in-place flag or the version.
  int code = testsupport::RunAsOtherAccount([&] {
    platform::AtomicFileWriter writer;
    if (writer.Open(path, platform::FileAccess::kEveryone) || writer.Write("v2") || writer.Commit()) return 1;
    if (!writer.WroteInPlace()) return 2;
    auto now = platform::ReadFileVersion(path);
    return now && now.value() == writer.WrittenVersion() ? 0 : 3;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFileBytes(path), "v2");
  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // The same inode proves that the file was rewritten, as a rename would have brought in a new
  // one.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(EntriesIn(shared_), 1u) << "temporary file left behind";

  // A file with a second name elsewhere is not written through.
  ASSERT_EQ(::link(path.c_str(), PathIn("private/second-name").c_str()), 0);
  // With two names on one inode, writing in place would also change the copy in the private
  // folder, so the save fails with EMLINK.
  code = testsupport::RunAsOtherAccount([&] {
    return platform::WriteFileAtomically(path, "v3").value() == EMLINK ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFileBytes(path), "v2");
}

}  // namespace
