/*
 * Gives each test a fresh folder, points the environment into it and runs the test from inside it.
 * mkdtemp fills in the X's of the pattern in place, so root_ is copied from it only afterwards.
 * TearDown leaves the folder before removing it, and keeps it when the test failed.
 */
#include "support/temp_env.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

void TempEnvTest::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "kvtest-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  fs::create_directories(ConfigHome());
  fs::create_directories(ConfigDirs());
  fs::create_directories(DataHome());
  setenv("HOME", Home().c_str(), 1);
  setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1);
  setenv("XDG_CONFIG_DIRS", ConfigDirs().c_str(), 1);
  setenv("XDG_DATA_HOME", DataHome().c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", Documents().c_str(), 1);
  unsetenv("WINDOWID");
  // Read before the move below, since TearDown goes back to it.
  old_cwd_ = fs::current_path().string();
  fs::current_path(root_);
}

void TempEnvTest::TearDown() {
  std::error_code ec;
  fs::current_path(old_cwd_, ec);
  if (!HasFailure()) fs::remove_all(root_, ec);
  else std::fprintf(stderr, "kept test folder %s\n", root_.c_str());
}

void TempEnvTest::PointCommonDataFolder(const std::string& folder) {
  setenv("XDG_CONFIG_DIRS", folder.c_str(), 1);
}

std::string TempEnvTest::PathIn(const std::string& relative) const { return root_ + "/" + relative; }

}  // namespace testsupport
