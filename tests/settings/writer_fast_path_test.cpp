// The writer's shortcuts give what the general forms give: dates formatted by hand as
// DateTimeToText formats them, in and out of the usual ranges, and long ASCII texts copied in
// runs across the writer's buffer edges, escapes and white space included.
#include <gtest/gtest.h>

#include <string>

#include "settings/text_helpers.h"
#include "settings/value_text.h"
#include "settings/xml_tree.h"
#include "settings/xml_writer.h"

namespace xmlsettings {
namespace {

// The text between <Contents> and </Contents> of the only value of a tree.
std::string ContentsOf(const TXMLValue& value) {
  const std::string file = WriteSettingsXml(*value.GetParent(), u"", u"");
  const std::size_t start = file.find("<Contents>") + 10;
  return file.substr(start, file.find("</Contents>") - start);
}

TEST(WriterFastPath, DatesAsDateTimeToTextWritesThem) {
  struct Row {
    int day, month, year, hour, minute, second;
  };
  const Row rows[] = {
      {1, 2, 2016, 0, 0, 0},   {31, 12, 1999, 23, 59, 58}, {5, 6, 2020, 7, 8, 0},   {0, 0, 0, 0, 0, 1},
      {9, 9, 9, 9, 9, 9},      {-1, 2, 2016, 0, 0, 0},     {1, 2, 12345, 0, 0, 0},  {1, 2, 2016, 100, 0, 0},
      {1, 123, 2016, 1, 2, 3}, {99, 99, 9999, 99, 99, 99}, {10, 10, 1000, 10, 10, 0}, {1, 1, -5, 0, -1, 0},
  };
  for (const Row& row : rows) {
    TXMLDateTime date;
    date.Day = row.day;
    date.Month = row.month;
    date.Year = row.year;
    date.Hour = row.hour;
    date.Minute = row.minute;
    date.Second = row.second;
    SCOPED_TRACE(WideToAnsi(DateTimeToText(date)));
    TXMLKey root{std::u16string(kRootKeyName)};
    EXPECT_EQ(ContentsOf(*root.AddValue(u"d", date)), WideToAnsi(DateTimeToText(date)));
  }
}

TEST(WriterFastPath, LongAsciiTextAcrossBufferEdges) {
  std::u16string text;
  std::string expected;
  for (int i = 0; text.size() < 700'000; ++i) {
    const std::u16string_view run = u"plain words";
    text += run;
    expected += "plain words";
    switch (i % 4) {
      case 0: text += u"<&>"; expected += "&lt;&amp;&gt;"; break;
      case 1: text += u"  \t\n "; expected += " "; break;  // a run of white space becomes one space
      case 2: text += u"\u00E9"; expected += "\xC3\xA9"; break;
      default: break;
    }
  }
  TXMLKey root{std::u16string(kRootKeyName)};
  EXPECT_EQ(ContentsOf(*root.AddValue(u"s", text)), expected);
}

// Plain ASCII is copied several code units at a time: a white space run, an escape or a
// non-ASCII character at every offset within and across those blocks still comes out as it
// does one unit at a time.
TEST(WriterFastPath, SpecialCharacterAtEveryOffset) {
  struct Case {
    std::u16string_view special;
    std::string_view written;
  };
  const Case cases[] = {
      {u"  ", " "}, {u" \t", " "}, {u"\n ", " "}, {u" ", " "}, {u"<", "&lt;"}, {u"\"", "&quot;"},
      {u"'", "&apos;"}, {u"\u00E9", "\xC3\xA9"}, {u"\u007F", "\x7F"}, {u"\u0001", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    for (std::size_t offset = 0; offset < 18; ++offset) {
      SCOPED_TRACE(offset);
      const std::u16string text = std::u16string(offset, u'a') + std::u16string(c.special) + u"bcdefghijklmnopq r";
      const std::string expected = std::string(offset, 'a') + std::string(c.written) + "bcdefghijklmnopq r";
      TXMLKey root{std::u16string(kRootKeyName)};
      EXPECT_EQ(ContentsOf(*root.AddValue(u"s", text)), expected);
    }
  }
}

}  // namespace
}  // namespace xmlsettings
