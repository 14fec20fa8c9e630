// Settings stores that save into a temporary environment: the store fixture (HOME and the XDG
// folders inside the test's folder, messages and log records caught) with a fixed umask and
// helpers to look at the files SaveAll leaves.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/xml_settings.h"
#include "settings/xml_writer.h"
#include "store_fixture.h"
#include "support/file_util.h"

namespace writertest {

class SaveAllTest : public storetest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    old_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_umask_);
    StoreTest::TearDown();
  }

  // The text SaveAll writes for the store's tree as it is now.
  static std::string Expected(xmlsettings::TXMLSettings& store) {
    return xmlsettings::WriteSettingsXml(*store.GetRoot(), store.ApplicationName(), store.ProgramName());
  }
  // Checks the permission bits of `path` where files have them (see kPermissionBits).
  static void ExpectMode(const std::string& path, unsigned mode) {
    if (!testsupport::kPermissionBits) return;
    EXPECT_EQ(testsupport::PermissionBits(path), mode) << path;
  }
  // The names in a folder, sorted: shows that no temporary file was left behind.
  static std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  decltype(::umask(0)) old_umask_ = 0;
};

}  // namespace writertest
