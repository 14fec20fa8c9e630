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

}  // namespace
}  // namespace xmlsettings
