// The reader's bounds and its repair of invalid UTF-8 in large files: the text of one element
// is limited in characters whatever their encoding, and a file is fed to the parser in pieces,
// repaired piece by piece, with sequences and invalid bytes on every side of a piece's edge.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "settings/text_helpers.h"
#include "settings/xml_reader.h"
#include "store_fixture.h"

namespace {

using namespace xmlsettings;
using storetest::SettingsFile;

constexpr std::size_t kLimit = 10'000'000;  // characters of one element's text
constexpr std::size_t kFeedPieceSize = 16 * 1024;  // the reader's pieces (xml_feed.h)

std::string Repeat(std::string_view unit, std::size_t count) {
  std::string text;
  text.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) text.append(unit);
  return text;
}

TEST(ReaderLimitsTest, TextLimitCountsCharactersWhateverTheirEncoding) {
  struct Case {
    const char* what;
    std::string_view unit;  // one character
    std::size_t count;
    const char* element;  // where the text goes: %s is the text
    bool accepted;
  };
  // Few and large: each case parses 10 to 20 MB.
  const Case cases[] = {
      {"ASCII over the limit", "a", kLimit + 1, "<Value Name=\"v\" Type=\"String\">%s</Value>", false},
      {"two-byte characters at the limit", "\xC3\xA9", kLimit, "<Value Name=\"v\" Type=\"String\">%s</Value>", true},
      {"two-byte characters over the limit", "\xC3\xA9", kLimit + 1,
       "<Value Name=\"v\" Type=\"String\"><Contents>%s</Contents></Value>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string element = c.element;
    element.replace(element.find("%s"), 2, Repeat(c.unit, c.count));
    std::optional<ParsedSettingsFile> parsed = ParseSettingsXml(SettingsFile(element));
    ASSERT_EQ(parsed.has_value(), c.accepted);
    if (!c.accepted) continue;
    const TXMLValue* value = parsed->configuration->FindValue(u"v");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->StringData().size(), c.count);  // one UTF-16 code unit each
  }
}

// A text long enough to be fed in several pieces, with valid sequences of every length and
// invalid bytes placed on each side of every piece's edge.
TEST(ReaderLimitsTest, LargeFileIsRepairedPieceByPiece) {
  const std::string_view units[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\xE2\x82",
                                    "\x80", "\xF0\x9F\x98", "\xED\xA0\x80"};
  std::string text;
  for (std::size_t i = 0; text.size() < 5 * kFeedPieceSize; ++i) {
    text.append(units[i % std::size(units)]);
    if (i % 7 == 0) text.append(units[(i / 7) % std::size(units)]);
  }
  const std::string file = SettingsFile("<Value Name=\"v\" Type=\"String\">" + text + "</Value>");
  // The same text shifted by 0 to 3 bytes against the pieces' edges.
  for (std::size_t shift = 0; shift < 4; ++shift) {
    SCOPED_TRACE(shift);
    std::optional<ParsedSettingsFile> parsed = ParseSettingsXml(std::string(shift, ' ') + file);
    ASSERT_TRUE(parsed.has_value());
    const TXMLValue* value = parsed->configuration->FindValue(u"v");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->StringData(), Utf8ToWide(text));
  }
}

TEST(ReaderLimitsTest, CodeUnitZeroInALaterPieceRejectsTheFile) {
  std::string text(3 * kFeedPieceSize, 'a');
  text[2 * kFeedPieceSize + 5] = '\0';
  EXPECT_FALSE(ParseSettingsXml(SettingsFile("<Value Name=\"v\">" + text + "</Value>")).has_value());
}

}  // namespace
