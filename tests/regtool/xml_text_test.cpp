// Argument text on its way into the record: UTF-8 repair, the XML character check, escaping
// and the filled record template.
#include "regtool/xml_text.h"

#include <gtest/gtest.h>

#include "regtool/server_templates.h"

namespace regtool {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(ReplaceInvalidUtf8Test, KeepsValidTextAndReplacesEachInvalidSequenceOnce) {
  struct Case {
    const char* label;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ascii", "Halvane $1", "Halvane $1"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"stray continuation byte", "a\x80z", "a" + kFffd + "z"},
      {"latin-1 byte", "caf\xE9", "caf" + kFffd},
      {"truncated sequence, then ascii", "\xE2\x82z", kFffd + "z"},
      {"truncated at the end", "a\xF0\x9F\x98", "a" + kFffd},
      {"overlong slash", "\xC0\xAF", kFffd + kFffd},
      {"overlong three bytes", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
      {"encoded surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ReplaceInvalidUtf8(c.in), c.out);
  }
}

TEST(IsXmlTextTest, AcceptsWhatXmlAllowsOnly) {
  EXPECT_TRUE(IsXmlText(""));
  EXPECT_TRUE(IsXmlText("tab\tline\ncr\r & < > \" ' $ \xC3\xA9 \xEF\xBF\xBD \xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsXmlText(std::string("nul\0", 4)));
  EXPECT_FALSE(IsXmlText("bell\x07"));
  EXPECT_FALSE(IsXmlText("escape\x1B"));
  EXPECT_FALSE(IsXmlText("\xEF\xBF\xBE"));  // U+FFFE
  EXPECT_FALSE(IsXmlText("caf\xE9"));       // not UTF-8
}

TEST(EscapeXmlTest, EscapesMarkupQuotesAndLineCharactersOnly) {
  EXPECT_EQ(EscapeXml("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(EscapeXml("t\tn\nr\r"), "t&#9;n&#10;r&#13;");
  EXPECT_EQ(EscapeXml("$1 $& \\ % \xC3\xA9 &amp;"), "$1 $&amp; \\ % \xC3\xA9 &amp;amp;");
}

TEST(FillRecordTemplateTest, PutsTheEscapedNameFirstAndThenThePath) {
  const std::string record = FillRecordTemplate("A & B", "/opt/<x>");
  EXPECT_EQ(record.find("__APP"), std::string::npos);
  EXPECT_NE(record.find("<Key Name=\"A &amp; B\">"), std::string::npos);
  EXPECT_NE(record.find("<Contents>/opt/&lt;x&gt;</Contents>"), std::string::npos);

  // The path goes in second, so a name holding the path's placeholder receives the path; a
  // path holding the name's placeholder keeps it as text.
  const std::string crossed = FillRecordTemplate("n__APPPATH__", "p__APPNAME__");
  EXPECT_NE(crossed.find("<Key Name=\"np__APPNAME__\">"), std::string::npos);
  EXPECT_NE(crossed.find("<Contents>p__APPNAME__</Contents>"), std::string::npos);
}

}  // namespace
}  // namespace regtool
