// What only the Windows build has: the class registry, the shell folders the system reports,
// its error texts, and files another handle holds open without sharing.
#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/shell_folders.h"
#include "platform/system_error.h"
#include "settings/settings_folders.h"
#include "settings/xml_settings.h"
#include "support/file_util.h"
#include "support/temp_env.h"
#include "platform/event_log.h"
#include "platform/message_box.h"


namespace {

namespace fs = std::filesystem;

// Redirects message boxes and event log records into two vectors, so a test can count and inspect
// what the code under test reported without a window or a log entry appearing.
class WindowsStoreTest : public testsupport::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    xmlsettings::ResetSettingsFoldersForTesting();
    // Each message is kept as "caption: text", which is the form the tests compare against.
    platform::SetMessageBoxSinkForTesting(
        [this](const std::string& text, const std::string& caption) {
          messages_.push_back(caption + ": " + text);
        });
    platform::SetEventLogSinkForTesting(
        [this](const platform::EventRecord& record) { records_.push_back(record); });
  }
  void TearDown() override {
    // The sinks capture this fixture by pointer, so they are removed before its vectors are
    // destroyed; a later report would otherwise write to a dead object.
    platform::SetMessageBoxSinkForTesting(nullptr);
    platform::SetEventLogSinkForTesting(nullptr);
    xmlsettings::ResetSettingsFoldersForTesting();
    TempEnvTest::TearDown();
  }
  std::vector<std::string> messages_;
  std::vector<platform::EventRecord> records_;
};

// Turns "/" into "\" so that paths built by the fixture compare equal to those the system reports.
std::string Preferred(const std::string& path) {
  return fs::path(path).make_preferred().string();
}

TEST_F(WindowsStoreTest, ShellFoldersAreWhatTheSystemReports) {
  EXPECT_EQ(platform::ShellFolderPath(platform::ShellFolder::kUserAppData), Preferred(ConfigHome()));
  EXPECT_EQ(platform::ShellFolderPath(platform::ShellFolder::kCommonAppData),
            Preferred(ConfigDirs()));
  EXPECT_EQ(platform::ShellFolderPath(platform::ShellFolder::kDocuments), Preferred(Documents()));
  // Documents is created on demand, only its last level.
  EXPECT_FALSE(fs::exists(Documents()));
  EXPECT_EQ(platform::ShellFolderPathCreated(platform::ShellFolder::kDocuments),
            Preferred(Documents()));
  EXPECT_TRUE(fs::is_directory(Documents()));
}

TEST_F(WindowsStoreTest, ErrorTextsComeFromTheSystem) {
  // ENOENT is 2, which is also the Windows code for a file that is not found, so the system has a
  // text for it.
  const std::string not_found = platform::SystemErrorText(ENOENT);
  EXPECT_NE(not_found, "No text message");
  // Windows message texts normally end in a line break; this one must be a single line to fit into
  // a report.
  EXPECT_EQ(not_found.find_first_of("\r\n"), std::string::npos);
  // A code the system has no text for gives the fixed fallback, not an empty string.
  EXPECT_EQ(platform::SystemErrorText(0x7FFFFF00), "No text message");
}

TEST_F(WindowsStoreTest, AFileHeldOpenWithoutSharingIsReportedAndLeftAsItWas) {
  const std::string file = ConfigHome() + "/Nortwick/App.xml";
  const std::string before =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Application Name=\"App\">\n</Application>\n";
  testsupport::WriteFileBytes(file, before);
  // A share mode of 0 makes any other attempt to open the file fail until this handle is closed.
  HANDLE held = ::CreateFileW(fs::path(file).wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  {
    // The inner scope destroys the store while the file is still held, so even work done in its
    // destructor meets the lock.
    xmlsettings::TXMLSettings store(false);
    EXPECT_FALSE(store.Load(false, std::string("App")));  // cannot be read: passed over
    // Gives the tree content that the file lacks, so a save that got through would show up in the
    // byte comparison below.
    store.SetString(std::string("Configuration\\Name"), std::string("value"));
    store.SaveAll(std::string("App"));
  }
  ::CloseHandle(held);
  // Reading has to wait until the handle is closed, since the lock would refuse this read as well.
  EXPECT_EQ(testsupport::ReadFileBytes(file), before);
  // Exactly one message is expected for the failed load and the failed save together.
  ASSERT_EQ(messages_.size(), 1u);
  // rfind with position 0 tests for a prefix; "Error" is the caption that the sink put in front.
  EXPECT_EQ(messages_[0].rfind("Error: The XML configuration file ", 0), 0u) << messages_[0];
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].type, platform::EventType::kError);
  EXPECT_EQ(records_[0].event_id, 3u);
  ASSERT_EQ(records_[0].strings.size(), 3u);
  // The third string has to be a real system text, not the fallback.
  EXPECT_NE(records_[0].strings[2], "No text message");
  // Nothing is left behind beside the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(ConfigHome() + "/Nortwick"),
                          fs::directory_iterator()),
            1);
}

TEST_F(WindowsStoreTest, TheEventLogAndTheMessageBoxNeverWaitWhenUnattended) {
  // With the sinks gone the real calls run: the event log (Wine keeps no log but answers) and,
  // with KV_NO_MESSAGE_BOX=1 as ctest sets it, the message on standard error.
  platform::SetMessageBoxSinkForTesting(nullptr);
  platform::SetEventLogSinkForTesting(nullptr);
  // An ASSERT, so the test stops here instead of going on to a real message box that could wait
  // for a click.
  ASSERT_STREQ(std::getenv("KV_NO_MESSAGE_BOX"), "1");
  testing::internal::CaptureStderr();
  platform::ShowMessageBox("text", "Caption");
  platform::WriteEventLog({platform::EventType::kWarning, 2, {"text", "program"}});
  // The exact match also shows that writing to the event log put nothing on standard error.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Caption: text\n");
}

}  // namespace
