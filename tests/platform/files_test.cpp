// The platform file layer against the real file system, in a temporary folder.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/file_util.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

class FilesTest : public testsupport::TempEnvTest {};

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

size_t EntriesIn(const std::string& dir) {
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
  EXPECT_EQ(ModeOf(shared), 0666u);

  ASSERT_EQ(::chmod(owner.c_str(), 0640), 0);
  ASSERT_FALSE(platform::WriteFileAtomically(owner, "y", platform::FileAccess::kEveryone));
  EXPECT_EQ(ModeOf(owner), 0640u);
}

TEST_F(FilesTest, AtomicWriteThroughASymlinkReplacesTheTargetAndKeepsTheLink) {
  WriteFileBytes(PathIn("real/target.xml"), "old");
  fs::create_symlink("real/target.xml", PathIn("link.xml"));
  ASSERT_FALSE(platform::WriteFileAtomically(PathIn("link.xml"), "new"));
  EXPECT_TRUE(fs::is_symlink(PathIn("link.xml")));
  EXPECT_EQ(ReadFileBytes(PathIn("real/target.xml")), "new");
}

TEST_F(FilesTest, FailedAtomicWritesLeaveEverythingAsItWas) {
  fs::create_directory(PathIn("dir.xml"));
  EXPECT_TRUE(platform::WriteFileAtomically(PathIn("dir.xml"), "x"));
  EXPECT_TRUE(fs::is_directory(PathIn("dir.xml")));
  EXPECT_TRUE(platform::WriteFileAtomically(PathIn("missing/a.xml"), "x"));
  EXPECT_FALSE(testsupport::PathExists(PathIn("missing")));
}

// A write that dies part-way (the file-size limit) never touches the old file.
TEST_F(FilesTest, AWriteCutShortByTheFileSizeLimitKeepsTheOldFile) {
  std::string path = PathIn("big.xml");
  WriteFileBytes(path, "precious");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // make write() fail with EFBIG instead of killing us
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::error_code error = platform::WriteFileAtomically(path, std::string(100000, 'x'));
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
  EXPECT_EQ(ModeOf(PathIn("shared")), 0777u);
  EXPECT_FALSE(platform::MakeDirectory(PathIn("mine"), platform::FileAccess::kOwnerOnly));
  EXPECT_EQ(ModeOf(PathIn("mine")), 0700u);
  EXPECT_EQ(platform::MakeDirectory(PathIn("mine")).value(), EEXIST);
  EXPECT_EQ(platform::MakeDirectory(PathIn("no/such")).value(), ENOENT);
}

TEST_F(FilesTest, CopyReadAndRemove) {
  WriteFileBytes(PathIn("src"), std::string("a\0b", 3));
  WriteFileBytes(PathIn("dst"), "to be replaced, longer");
  ASSERT_FALSE(platform::CopyFile(PathIn("src"), PathIn("dst")));
  auto read = platform::ReadWholeFile(PathIn("dst"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value(), std::string("a\0b", 3));
  EXPECT_TRUE(platform::CopyFile(PathIn("nothing"), PathIn("dst2")));
  EXPECT_FALSE(testsupport::PathExists(PathIn("dst2")));
  EXPECT_FALSE(platform::RemoveFile(PathIn("src")));
  EXPECT_EQ(platform::ReadWholeFile(PathIn("src")).error().value(), ENOENT);
  EXPECT_TRUE(platform::ReadWholeFile(Root()).error());
}

TEST_F(FilesTest, CurrentAndExecutablePaths) {
  EXPECT_EQ(platform::CurrentDirectory(), fs::canonical(Root()).string());
  EXPECT_EQ(platform::ExecutablePath(), fs::canonical("/proc/self/exe").string());
}

}  // namespace
