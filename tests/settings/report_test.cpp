// Failure reports (message box and system log), system error texts, and the permissions that
// new settings files get.
#include "settings/report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system_error.h"
#include "settings/text_helpers.h"
#include "settings/xml_settings.h"
#include "store_fixture.h"
#include "support/file_util.h"
#include "support/run_process.h"

namespace {

using namespace xmlsettings;
using storetest::StoreTest;

class ReportTest : public StoreTest {};

TEST_F(ReportTest, RecordTypeIdentifierAndStringsFollowTheStyleAndTheLastError) {
  struct Case {
    const char* what;
    uint32_t style;
    int last_error;
    platform::EventType type;
    uint32_t event_id;
  };
  // The identifier is 3 when a system error goes into the record, otherwise 2. Warnings, errors
  // and messages without an icon take the last error whenever it is not 0, while information and
  // questions ignore it. So error 2 gives 3 with MB_OK, but 2 with MB_ICONINFORMATION.
  const Case cases[] = {
      {"error with a system error", MB_OK | MB_ICONERROR, 2, platform::EventType::kError, 3},
      {"error without one", MB_ICONERROR, 0, platform::EventType::kError, 2},
      {"warning", MB_ICONWARNING, 13, platform::EventType::kWarning, 3},
      {"information drops the error", MB_ICONINFORMATION, 2, platform::EventType::kInformation, 2},
      {"question is information", MB_ICONQUESTION, 2, platform::EventType::kInformation, 2},
      {"no icon, no error", MB_OK, 0, platform::EventType::kSuccess, 2},
      {"no icon with an error", MB_OK, 2, platform::EventType::kSuccess, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture collects over the whole test, so without clearing, the second case would find
    // two messages and stop at the size check.
    messages_.clear();
    records_.clear();
    platform::SetLastErrorCode(c.last_error);
    EXPECT_TRUE(ReportMessage(u"Something failed: caf\u00E9", u"Caption", c.style));
    // Reporting must leave the last error as it found it, so that a caller can still read the code
    // afterwards.
    EXPECT_EQ(platform::LastErrorCode(), c.last_error);

    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "Something failed: caf\xC3\xA9");
    EXPECT_EQ(messages_[0].caption, "Caption");
    ASSERT_EQ(records_.size(), 1u);
    const platform::EventRecord& record = records_[0];
    EXPECT_EQ(record.type, c.type);
    EXPECT_EQ(record.event_id, c.event_id);
    // The record holds the message and the program's path, in this order. Comparing whole vectors
    // also proves that a record with identifier 2 has no third string.
    std::vector<std::string> strings = {"Something failed: caf\xC3\xA9", platform::ExecutablePath()};
    if (c.event_id == 3) strings.push_back(platform::SystemErrorText(c.last_error));
    EXPECT_EQ(record.strings, strings);
  }
}

TEST_F(ReportTest, ErrorWithoutSystemTextStillHasThreeStrings) {
  // No system text exists for this code. The placeholder then takes the last place, so the string
  // after the program's path is not dropped.
  platform::SetLastErrorCode(99999);
  ReportMessage(u"x", u"Error", MB_ICONERROR);
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].event_id, 3u);
  EXPECT_EQ(records_[0].strings.back(), "No text message");
}

// The texts are the system's (platform_test checks those of Linux, windows_platform_test that
// Windows gives its own).
TEST_F(ReportTest, SystemErrorTexts) {
  EXPECT_EQ(SystemErrorText(2), Utf8ToWide(platform::SystemErrorText(ENOENT)));
  EXPECT_EQ(SystemErrorText(99999), u"No text message");
  // LastErrorText takes no argument and reads the code set here; 13 is EACCES.
  platform::SetLastErrorCode(13);
  EXPECT_EQ(LastErrorText(), Utf8ToWide(platform::SystemErrorText(EACCES)));
}

TEST_F(ReportTest, SettingsFileErrorText) {
  platform::SetLastErrorCode(13);
  // The code appears in decimal and as eight hexadecimal digits, 13 becoming 0x0000000D. The
  // current directory is part of the text, so this relies on the test running inside Root().
  EXPECT_EQ(WideToUtf8(SettingsFileErrorText(u"/x/KVCmd Config.xml", u"can not be open (ReadXMLSettingsFile)")),
            "The XML configuration file /x/KVCmd Config.xml can not be open (ReadXMLSettingsFile)\n\n"
            "Current directory is " + testsupport::NativePath(Root()) +
                "\n\nError code 13 (0x0000000D)\n" + platform::SystemErrorText(EACCES));
}

TEST_F(ReportTest, SharedSecurityLivesWhileAStoreExists) {
  // This holds only while no store is alive in the process; one left over from an earlier test
  // would fail it here.
  ASSERT_EQ(SharedSecurityAttributes(), nullptr);
  EXPECT_EQ(SettingsFileAccess(false), platform::FileAccess::kDefault);
  const SharedSecurity* first = nullptr;
  {
    TXMLSettings watching(true);
    first = SharedSecurityAttributes();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(SettingsFileAccess(false), platform::FileAccess::kOwnerOnly);
    EXPECT_EQ(SettingsFileAccess(true), platform::FileAccess::kEveryone);
    {
      // A second store shares the attributes of the first, and its end must not take them away
      // while the first still lives.
      TXMLSettings plain(false);
      EXPECT_EQ(SharedSecurityAttributes(), first);  // built once
    }
    // A store that was not watching is gone; the other store still creates private files.
    EXPECT_EQ(SettingsFileAccess(false), platform::FileAccess::kOwnerOnly);
  }
  // The last store takes the attributes with it, so a pointer kept from before, such as first, no
  // longer stands for the current ones.
  EXPECT_EQ(SharedSecurityAttributes(), nullptr);
  // Watching is not needed for this: a plain store brings the attributes back as well.
  TXMLSettings again(false);
  EXPECT_NE(SharedSecurityAttributes(), nullptr);
}

// The message box is left out in a program named aspnet_wp.exe, whatever the letter case; the
// record is written all the same.
TEST_F(ReportTest, NoMessageBoxInsideTheWebServerWorker) {
  struct Case {
    const char* name;
    bool shown;
  };
  // The whole name counts, extension included, so aspnet_wp without .exe still shows the box.
  const Case cases[] = {{"ASPNET_WP.EXE", false}, {"aspnet_wp.exe", false}, {"Aspnet_Wp.Exe", false},
                        {"aspnet_wp", true}, {"report_probe", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = PathIn(c.name);
    // The decision depends on the name of the running program, so the probe is copied under each
    // name and started from there.
    std::filesystem::copy_file(REPORT_PROBE_PATH, program);
    testsupport::ProcessResult result = testsupport::RunProcess(program, {program});
    EXPECT_EQ(result.exit_code, 0);
    // The probe is a process of its own, which this fixture's sinks do not reach. Its box
    // therefore arrives on standard error as "caption: text".
    EXPECT_EQ(result.err, c.shown ? "Error: probe text\n" : "");
    // The probe sets error 2 before reporting, hence identifier 3 and the system's text as the
    // third string.
    EXPECT_EQ(result.out, "event " + std::to_string(static_cast<int>(platform::EventType::kError)) + " 3\n" +
                              "probe text\n" + program + "\nNo such file or directory\n");
  }
}

}  // namespace
