// Folders, processes, error texts and the console of the platform layer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/shell_folders.h"
#include "platform/system_error.h"
#include "support/file_util.h"
#include "support/temp_env.h"

namespace {

using platform::ShellFolder;
using platform::ShellFolderPath;

// Checks the platform layer's lookups against environment variables that each test sets or clears:
// folder paths, the console window and programs on the path, along with exit codes and error
// texts. The fixture's folders supply the expected paths, so a test changes a variable first and
// looks it up afterwards. A folder that cannot be found comes back as nullopt, not as an empty
// path.
class SystemTest : public testsupport::TempEnvTest {};

TEST_F(SystemTest, ShellFoldersFollowTheXdgVariables) {
  EXPECT_EQ(ShellFolderPath(ShellFolder::kUserAppData), ConfigHome());
  EXPECT_EQ(ShellFolderPath(ShellFolder::kUserData), DataHome());
  EXPECT_EQ(ShellFolderPath(ShellFolder::kDocuments), Documents());

  // The relative entry is skipped, the first absolute one wins without its trailing slash, and
  // /second is never reached.
  setenv("XDG_CONFIG_DIRS", ("relative:" + Root() + "/first/:/second").c_str(), 1);
  EXPECT_EQ(ShellFolderPath(ShellFolder::kCommonAppData), Root() + "/first");
  unsetenv("XDG_CONFIG_DIRS");
  EXPECT_EQ(ShellFolderPath(ShellFolder::kCommonAppData), "/etc/xdg");
}

TEST_F(SystemTest, ShellFoldersFallBackOnHomeAndFailWithoutIt) {
  // A relative value counts as unset, so the lookup falls back on .config under HOME.
  setenv("XDG_CONFIG_HOME", "relative/path", 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_DOCUMENTS_DIR");
  EXPECT_EQ(ShellFolderPath(ShellFolder::kUserAppData), Home() + "/.config");
  EXPECT_EQ(ShellFolderPath(ShellFolder::kUserData), Home() + "/.local/share");
  EXPECT_EQ(ShellFolderPath(ShellFolder::kDocuments), Home() + "/Documents");

  // An empty HOME counts as missing; otherwise the result would be "/.config" at the root of the
  // file system.
  setenv("HOME", "", 1);
  EXPECT_EQ(ShellFolderPath(ShellFolder::kUserAppData), std::nullopt);
  EXPECT_EQ(ShellFolderPath(ShellFolder::kDocuments), std::nullopt);
}

TEST_F(SystemTest, DocumentsComeFromUserDirsWhenTheVariableIsUnset) {
  unsetenv("XDG_DOCUMENTS_DIR");
  // The parser has to pass over the comment and the desktop entry and expand $HOME inside the
  // quotes.
  testsupport::WriteFileBytes(ConfigHome() + "/user-dirs.dirs",
                              "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  EXPECT_EQ(ShellFolderPath(ShellFolder::kDocuments), Home() + "/Papers");
}

TEST_F(SystemTest, CreatedFolderGetsItsLastLevel) {
  EXPECT_FALSE(testsupport::PathExists(Documents()));
  EXPECT_EQ(platform::ShellFolderPathCreated(ShellFolder::kDocuments), Documents());
  EXPECT_TRUE(testsupport::PathExists(Documents()));
}

TEST(ProcessTest, RunAndWaitReportsExitCodesAndStartFailures) {
  // The list includes argv[0], so "sh" is the program's own name and not an argument.
  auto ok = platform::RunAndWait("/bin/sh", {"sh", "-c", "exit 7"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok.value(), 7);
  auto missing = platform::RunAndWait("/no/such/program", {"x"});
  // A program that cannot start gives a failed result, which stays distinct from any exit code.
  EXPECT_FALSE(missing);
  EXPECT_EQ(platform::FindOnPath("sh").empty(), false);
  EXPECT_EQ(platform::FindOnPath("no-such-program-here"), "");
}

TEST(SystemErrorTest, TextsForKnownAndUnknownCodes) {
  EXPECT_EQ(platform::SystemErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(platform::SystemErrorText(987654), "No text message");
  platform::SetLastErrorCode(EACCES);
  EXPECT_EQ(platform::LastErrorCode(), EACCES);
}

TEST(ConsoleTest, WindowComesFromWindowId) {
  setenv("WINDOWID", "1234", 1);
  EXPECT_EQ(platform::ConsoleWindowHandle(), reinterpret_cast<void*>(1234));
  // The whole value must be a number: "12x" gives no window instead of 12.
  setenv("WINDOWID", "12x", 1);
  EXPECT_EQ(platform::ConsoleWindowHandle(), nullptr);
  unsetenv("WINDOWID");
  EXPECT_EQ(platform::ConsoleWindowHandle(), nullptr);
}

}  // namespace
