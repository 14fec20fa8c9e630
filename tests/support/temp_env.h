// A temporary folder per test, with HOME and the XDG folders pointed inside it so that no
// test reads or writes the real user's or machine's configuration.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

class TempEnvTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Absolute path of the test's own folder, without a trailing "/".
  const std::string& Root() const { return root_; }
  // Root() + "/" + relative.
  std::string PathIn(const std::string& relative) const;

  // The folders the environment points at (created empty by SetUp):
  //   HOME=<root>/home, XDG_CONFIG_HOME=<root>/home/.config,
  //   XDG_CONFIG_DIRS=<root>/etc/xdg, XDG_DATA_HOME=<root>/home/.local/share,
  //   XDG_DOCUMENTS_DIR=<root>/home/Documents (not created).
  std::string Home() const { return root_ + "/home"; }
  std::string ConfigHome() const { return root_ + "/home/.config"; }
  std::string ConfigDirs() const { return root_ + "/etc/xdg"; }
  std::string DataHome() const { return root_ + "/home/.local/share"; }
  std::string Documents() const { return root_ + "/home/Documents"; }

  // Points the all-users application-data folder at `folder` (XDG_CONFIG_DIRS here, the
  // machine's shell folder on Windows) until the test ends. Stores made afterwards use it once
  // their folders are determined again (ResetSettingsFoldersForTesting).
  void PointCommonDataFolder(const std::string& folder);

 private:
  std::string root_;
  std::string old_cwd_;
};

}  // namespace testsupport
