// Lower-casing, path parts and the UTF-8 / UTF-16 conversions.
#include "settings/text_helpers.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/code_page.h"

namespace xmlsettings {
namespace {

// Where the system's ANSI code page is UTF-8 (always on POSIX systems) the ANSI conversions are
// the UTF-8 ones; the Windows suite checks them with another code page.
bool AnsiIsUtf8() { return !platform::AnsiCodePageToWide("").has_value(); }

TEST(TextHelpers, LowerCaseTouchesOnlyAsciiCapitals) {
  EXPECT_EQ(LowerCase(u"AbZ@[`{Multi"), u"abz@[`{multi");
  EXPECT_EQ(LowerCase(u"\u00C4\u0130\uFF21"), u"\u00C4\u0130\uFF21");
}

TEST(TextHelpers, PathParts) {
  struct Row {
    std::string_view path;
    std::string_view file;
    std::string_view directory;
  };
  const Row rows[] = {
      {"/home/u/.config/Nortwick/KVCmd Config.xml", "KVCmd Config.xml", "/home/u/.config/Nortwick"},
      {"C:\\Data\\App.xml", "App.xml", "C:\\Data"},
      {"c:file", "file", "c"},
      {"../../etc/passwd", "passwd", "../../etc"},
      {"a/b\\c", "c", "a/b"},
      {"name", "name", "name"},
      {"dir/", "", "dir"},
      {"/top", "top", ""},
      {"", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(FileNamePart(row.path), row.file);
    EXPECT_EQ(DirectoryPart(row.path), row.directory);
    const std::u16string wide = Utf8ToWide(row.path);
    EXPECT_EQ(FileNamePart(wide), Utf8ToWide(row.file));
    EXPECT_EQ(DirectoryPart(wide), Utf8ToWide(row.directory));
  }
}

TEST(TextHelpers, Utf8ToWideReplacesEachBadSequence) {
  struct Row {
    const char* name;
    std::string_view utf8;
    std::u16string_view wide;
  };
  const Row rows[] = {
      {"ascii and NUL", std::string_view("a\0b", 3), std::u16string_view(u"a\0b", 3)},
      {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", u"\u00E9\u20AC\U0001D11E"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"cut short at the end", "a\xC3", u"a\uFFFD"},
      {"cut short before ASCII", "\xE2\x82(", u"\uFFFD("},
      {"stray continuation", "\x80\xBF", u"\uFFFD\uFFFD"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead bytes", "\xF5\xFF", u"\uFFFD\uFFFD"},
      {"four bytes cut short", "\xF0\x9F\x98" "a", u"\uFFFDa"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Utf8ToWide(row.utf8), row.wide);
    if (AnsiIsUtf8()) {
      EXPECT_EQ(AnsiToWide(row.utf8), row.wide);
    }
    // The byte-level repair agrees with the decoder, and only valid text needs none.
    std::string repaired = "prefix";
    AppendRepairedUtf8(row.utf8, repaired);
    EXPECT_EQ(repaired, "prefix" + WideToUtf8(row.wide));
    EXPECT_EQ(IsValidUtf8(row.utf8), row.wide.find(u'\uFFFD') == std::u16string_view::npos);
  }
}

// The reader repairs a file piece by piece: cut where Utf8CutBefore says, the pieces repaired
// one by one must give what the whole gives, wherever the cut was asked for.
TEST(TextHelpers, RepairingPiecesCutBetweenSequencesEqualsRepairingTheWhole) {
  const std::string text =
      "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\x80\x80\x80\x80\x80\xE2\x82(\xF0\x9F\x98"
      "b\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xC2\x80\x80\x80\x80\xF4\x8F\xBF\xBF\xE0";
  const std::string whole = WideToUtf8(Utf8ToWide(text));
  for (std::size_t at = 0; at <= text.size(); ++at) {
    SCOPED_TRACE(at);
    const std::size_t cut = Utf8CutBefore(text, at);
    ASSERT_LE(cut, at);
    ASSERT_GE(cut + 3, at);
    std::string pieces;
    AppendRepairedUtf8(std::string_view(text).substr(0, cut), pieces);
    AppendRepairedUtf8(std::string_view(text).substr(cut), pieces);
    EXPECT_EQ(pieces, whole);
  }
  EXPECT_EQ(Utf8CharacterCount("a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E"), 4u);
  EXPECT_EQ(Utf8CharacterCount("\xFF\xC3"), 2u);  // each invalid lead byte counts as one
}

TEST(TextHelpers, WideToUtf8ReplacesLoneSurrogates) {
  struct Row {
    const char* name;
    std::u16string_view wide;
    std::string_view utf8;
  };
  const Row rows[] = {
      {"mixed", u"a\u00E9\u20AC\U0001D11E", "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E"},
      {"NUL kept", std::u16string_view(u"a\0b", 3), std::string_view("a\0b", 3)},
      {"high at the end", u"a\xD834", "a\xEF\xBF\xBD"},
      {"high before a letter", u"\xD834z", "\xEF\xBF\xBDz"},
      {"lone low", u"\xDD1E", "\xEF\xBF\xBD"},
      {"swapped pair", u"\xDD1E\xD834", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(WideToUtf8(row.wide), row.utf8);
    if (AnsiIsUtf8()) {
      EXPECT_EQ(WideToAnsi(row.wide), row.utf8);
    }
  }
  // Every valid code point survives the round trip.
  std::u16string all;
  for (char32_t cp = 1; cp <= 0x10FFFF; cp += (cp < 0x800 ? 1 : 97)) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x10000) {
      all += static_cast<char16_t>(cp);
    } else {
      all += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      all += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  EXPECT_EQ(Utf8ToWide(WideToUtf8(all)), all);
}

}  // namespace
}  // namespace xmlsettings
