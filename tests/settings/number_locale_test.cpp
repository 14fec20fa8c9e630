// No locale changes a number's text: the forms are checked with a process locale whose
// decimal point is a comma.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/value_text.h"
#include "settings/xml_tree.h"
#include "support/file_util.h"
#include "support/run_process.h"
#include "support/temp_env.h"

namespace xmlsettings {
namespace {

// Runs the number conversions while the process locale writes a decimal comma and expects the same
// texts as under a decimal point. SetUp tries German and French locales by name, then one that
// localedef builds in the test's folder, and skips the test when no candidate takes effect. The
// locale and LOCPATH belong to the whole process, so TearDown resets both before the base fixture
// cleans up.
class CommaLocaleTest : public testsupport::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
      // UseLocale leaves an accepted locale in force, so returning here starts the test body under
      // it.
      if (UseLocale(name)) return;
    }
    if (BuildCommaLocale() && UseLocale("comma")) return;
    GTEST_SKIP() << "no locale with a decimal comma is installed and localedef could not make one";
  }

  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    TempEnvTest::TearDown();
  }

 private:
  static bool UseLocale(const char* name) {
    if (std::setlocale(LC_ALL, name) == nullptr) return false;
    // Being accepted by setlocale is not enough: a candidate counts only if its decimal point
    // really is a comma.
    if (std::strcmp(std::localeconv()->decimal_point, ",") == 0) return true;
    std::setlocale(LC_ALL, "C");
    return false;
  }

  // A locale of our own, made with localedef from an ASCII character map and a numeric
  // category with a comma: it needs no locale sources installed.
  bool BuildCommaLocale() {
    const std::string localedef = "/usr/bin/localedef";
    if (!testsupport::PathExists(localedef)) return false;
    std::string charmap = "<code_set_name> ASCII-ONLY\n<comment_char> %\n<escape_char> /\nCHARMAP\n";
    // One line for each ASCII code: 65 becomes "<U0041> /x41".
    for (int c = 0; c < 128; ++c) {
      char line[32];
      std::snprintf(line, sizeof line, "<U%04X> /x%02x\n", c, c);
      charmap += line;
    }
    charmap += "END CHARMAP\n";
    testsupport::WriteFileBytes(PathIn("comma.charmap"), charmap);
    testsupport::WriteFileBytes(PathIn("comma.def"),
                                "comment_char %\nescape_char /\nLC_NUMERIC\n"
                                "decimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                                "grouping 3;3\nEND LC_NUMERIC\n");
    testsupport::WriteFileBytes(PathIn("locales/.keep"), "");
    // -c writes the locale although the other categories are missing (exit code 1: warnings).
    testsupport::RunProcess(localedef, {localedef, "-c", "-f", PathIn("comma.charmap"), "-i",
                                        PathIn("comma.def"), PathIn("locales/comma")});
    // The exit code is not consulted; the LC_NUMERIC file shows whether the part needed here was
    // written.
    if (!testsupport::PathExists(PathIn("locales/comma/LC_NUMERIC"))) return false;
    // Must come before setlocale is asked for "comma", because LOCPATH is where the C library
    // looks for it.
    setenv("LOCPATH", PathIn("locales").c_str(), 1);
    return true;
  }
};

TEST_F(CommaLocaleTest, NumberTextsKeepTheFullStop) {
  char c_library[16];
  std::snprintf(c_library, sizeof c_library, "%.1f", 1.5);
  // Without this proof that printf follows the comma, the checks below could pass under a point
  // locale and show nothing.
  ASSERT_STREQ(c_library, "1,5") << "the comma locale is not in effect";

  EXPECT_EQ(FloatToText(1.5), u"1.5");
  EXPECT_EQ(FloatToText(1234567.25), u"1234567.25");
  EXPECT_EQ(FloatToText(1e-7), u"1e-07");
  EXPECT_EQ(IntToText(1234567), u"1234567");
  EXPECT_EQ(Int64ToText(5000000000), u"5000000000");

  double number = 0;
  EXPECT_TRUE(TextToFloat(u"1.5", number, 0.0));
  EXPECT_EQ(number, 1.5);
  EXPECT_FALSE(TextToFloat(u"1,5", number, 0.0));
  // The refused text overwrites the 1.5 read before with the default passed as third argument.
  EXPECT_EQ(number, 0.0);

  TXMLKey key(u"$$$Root$$$");
  TXMLValue* value = key.AddValue(u"Rate", 0.25);
  EXPECT_EQ(value->GetAsString(), u"0.25");
  EXPECT_EQ(value->GetAsText(), u"0.25");
  EXPECT_EQ(key.AddValue(u"Text", u" 2.5 ")->GetAsFloat(), 2.5);
}

}  // namespace
}  // namespace xmlsettings
