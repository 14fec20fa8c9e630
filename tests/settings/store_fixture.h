// A temporary environment for settings stores: HOME and the XDG folders inside the test's own
// folder, the process's settings folders determined again from there, and every message box
// and system-log record caught instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/event_log.h"
#include "platform/message_box.h"
#include "settings/settings_folders.h"
#include "support/file_util.h"
#include "support/temp_env.h"

namespace storetest {

struct Message {
  std::string text;
  std::string caption;
};

class StoreTest : public testsupport::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    xmlsettings::ResetSettingsFoldersForTesting();
    platform::SetMessageBoxSinkForTesting(
        [this](const std::string& text, const std::string& caption) { messages_.push_back({text, caption}); });
    platform::SetEventLogSinkForTesting([this](const platform::EventRecord& record) { records_.push_back(record); });
  }

  void TearDown() override {
    platform::SetMessageBoxSinkForTesting(nullptr);
    platform::SetEventLogSinkForTesting(nullptr);
    xmlsettings::ResetSettingsFoldersForTesting();
    TempEnvTest::TearDown();
  }

  // The per-user and all-users settings files of an application, named as the store names them
  // (with the system's separators).
  std::string UserFile(const std::string& application) const {
    return testsupport::NativePath(ConfigHome() + "/Nortwick/" + application + ".xml");
  }
  std::string CommonFile(const std::string& application) const {
    return testsupport::NativePath(ConfigDirs() + "/Nortwick/" + application + ".xml");
  }

  std::vector<Message> messages_;
  std::vector<platform::EventRecord> records_;
};

// A settings file whose "Configuration" holds `configuration`; `prolog` (a document type
// declaration, say) goes between the XML declaration and the root element.
inline std::string SettingsFile(const std::string& configuration, const std::string& prolog = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + prolog +
         "<Application Name=\"app\">\n  <Program Name=\"prog\">\n    <Configuration>" + configuration +
         "</Configuration>\n  </Program>\n</Application>";
}

}  // namespace storetest
