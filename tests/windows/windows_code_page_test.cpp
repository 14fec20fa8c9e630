// The system's ANSI code page when it is not UTF-8. ctest runs this suite with LC_ALL naming a
// Russian locale, from which Wine gives the process code page 1251 (see CMakeLists.txt); on
// Windows, set the system locale for programs that do not use Unicode to Russian.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "controller/config_templates.h"
#include "controller/unique_file_name.h"
#include "regtool/registration.h"
#include "settings/settings_folders.h"
#include "settings/text_helpers.h"
#include "settings/xml_settings.h"
#include "support/file_util.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;

// "Привет" in code page 1251 and in UTF-8.
const std::string kHello1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
const std::string kHelloUtf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";

class CodePageTest : public testsupport::TempEnvTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(::GetACP(), 1251u) << "run with LC_ALL=ru_RU.UTF-8 (see the comment above)";
    TempEnvTest::SetUp();
    xmlsettings::ResetSettingsFoldersForTesting();
  }
  void TearDown() override {
    xmlsettings::ResetSettingsFoldersForTesting();
    TempEnvTest::TearDown();
  }
};

TEST_F(CodePageTest, ConversionsUseTheCodePage) {
  EXPECT_EQ(xmlsettings::AnsiToWide(kHello1251), u"\u041F\u0440\u0438\u0432\u0435\u0442");
  EXPECT_EQ(xmlsettings::WideToAnsi(u"\u041F\u0440\u0438\u0432\u0435\u0442 \u20AC"),
            kHello1251 + " \x88");
  // What the code page lacks is converted as the system does: the default character.
  EXPECT_EQ(xmlsettings::WideToAnsi(u"a\u65E5b"), "a?b");
  // The UTF-8 conversions stay UTF-8.
  EXPECT_EQ(xmlsettings::WideToUtf8(xmlsettings::AnsiToWide(kHello1251)), kHelloUtf8);
}

// The 8-bit entry points take and give code-page text; the file holds UTF-8; the application
// name stays UTF-8.
TEST_F(CodePageTest, TheStoreKeepsUtf8FilesBehindItsEightBitEntryPoints) {
  {
    xmlsettings::TXMLSettings store(false);
    EXPECT_TRUE(store.SetString("Key\\" + kHello1251, kHello1251));
    store.SaveAll(kHelloUtf8);
  }
  const fs::path file =
      fs::path(ConfigHome()) / "Nortwick" / fs::path(xmlsettings::Utf8ToWide(kHelloUtf8 + ".xml"));
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find("Name=\"" + kHelloUtf8 + "\" Type=\"String\">"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("<Contents>" + kHelloUtf8 + "</Contents>"), std::string::npos) << bytes;
  xmlsettings::TXMLSettings store(false);
  ASSERT_TRUE(store.Load(false, kHelloUtf8));
  EXPECT_EQ(store.GetString("Key\\" + kHello1251, std::string("none")), kHello1251);
  EXPECT_EQ(store.GetString(u"Key\\\u041F\u0440\u0438\u0432\u0435\u0442", u""),
            u"\u041F\u0440\u0438\u0432\u0435\u0442");
}

TEST_F(CodePageTest, TheRegistrationToolWritesItsCodePageArgumentsAsUtf8) {
  const std::string path = "C:\\" + kHello1251 + "\\app.exe";
  const char* argv[] = {"AddRecordToVantrelServerXml", kHello1251.c_str(), path.c_str()};
  std::ostringstream out;
  EXPECT_EQ(regtool::RealMain(3, argv, out), 0) << out.str();
  const std::string bytes = testsupport::ReadFileBytes(ConfigDirs() + "/Vantrel/Vantrel Server.xml");
  EXPECT_NE(bytes.find(kHelloUtf8), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("C:\\" + kHelloUtf8 + "\\app.exe"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find(kHello1251), std::string::npos);
}

// KVCmd's paths are code-page text; the files they name are the ones with those characters.
TEST_F(CodePageTest, KVCmdPathsNameTheFilesOfTheirCharacters) {
  const fs::path folder = fs::path(Root()) / fs::path(xmlsettings::Utf8ToWide(kHelloUtf8));
  fs::create_directories(folder);
  const std::string ansi_folder = Root() + "\\" + kHello1251;
  kvcmd::ExportConfigs(ansi_folder);
  EXPECT_TRUE(fs::exists(folder / "KVCmd Recorder.xml"));
  EXPECT_EQ(kvcmd::MakeUniqueFileName(ansi_folder + "\\KVCmd Recorder.xml"),
            ansi_folder + "\\KVCmd Recorder1.xml");
}

}  // namespace
