// Text forms of the value types and the parsing rules.
#include "settings/value_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cinttypes>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "settings/text_helpers.h"
#include "test_dates.h"

namespace xmlsettings {
namespace {

using testdates::Date;

// Keeps the low eight bits of each UTF-16 unit, so the result is faithful for ASCII alone: U+FF11
// becomes the byte 0x11. That is enough for trace messages and for comparing number texts, which
// are ASCII.
std::string Narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

constexpr int64_t kSeconds2016 = 1454284800;  // 1 February 2016 00:00:00 UTC

TEST(ValueTextTypeNames, NamesAndPrefixes) {
  EXPECT_EQ(TypeName(TXMLValueType::MultiString), u"MultiString");
  // 0 and 10 lie just outside the codes 1 to 9 that the loop at the end of this test covers.
  EXPECT_EQ(TypeName(static_cast<TXMLValueType>(0)), u"Unknown");
  EXPECT_EQ(TypeName(static_cast<TXMLValueType>(10)), u"Unknown");

  struct Row {
    std::u16string_view text;
    std::optional<TXMLValueType> type;
  };
  // The rows ask for a match on the first letters, in either case: "Strings" is String, "binary
  // data" is Binary and "Bool" is Boolean. "INT" has no type because it could begin Int64 as well
  // as Integer, and a leading space is not skipped.
  const Row rows[] = {
      {u"Int64", TXMLValueType::Int64},         {u"INT", std::nullopt},
      {u"int", std::nullopt},                   {u"Integer", TXMLValueType::Integer},
      {u"INTEGER", TXMLValueType::Integer},     {u"Strings", TXMLValueType::String},
      {u"MultiString", TXMLValueType::MultiString}, {u"binary data", TXMLValueType::Binary},
      {u"DateTime", TXMLValueType::DateTime},   {u"None", TXMLValueType::None},
      {u"Bool", TXMLValueType::Boolean},        {u"FLOAT", TXMLValueType::Float},
      {u"", std::nullopt},                      {u"Unknown", std::nullopt},
      {u" String", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.text));
    EXPECT_EQ(ParseTypeName(row.text), row.type);
  }
  // Every written name reads back as its own type.
  for (uint32_t code = 1; code <= 9; ++code) {
    const auto type = static_cast<TXMLValueType>(code);
    // As names are told apart by their first letters, one type could be taken for another that
    // begins alike, such as Int64 and Integer. The round trip over the nine codes would show it.
    EXPECT_EQ(ParseTypeName(TypeName(type)), type);
  }
}

// Unlike type names, these words match in three spellings each: lower case, capitalised and upper
// case. A mixed form such as "tRUE" or a surrounding space gives no value, which callers can tell
// from false.
TEST(ValueTextBool, OnlyTheExactWordsCount) {
  for (std::u16string_view word : {u"yes", u"Yes", u"YES", u"true", u"True", u"TRUE"}) {
    EXPECT_EQ(TextToBool(word), true) << Narrow(word);
  }
  for (std::u16string_view word : {u"no", u"No", u"NO", u"false", u"False", u"FALSE"}) {
    EXPECT_EQ(TextToBool(word), false) << Narrow(word);
  }
  for (std::u16string_view word : {u"on", u"1", u"tRUE", u" yes", u"yes ", u""}) {
    EXPECT_EQ(TextToBool(word), std::nullopt) << Narrow(word);
  }
}

TEST(ValueTextInt, Parse32) {
  struct Row {
    std::u16string_view text;
    bool ok;
    int32_t value;
  };
  // Spaces at the end are cut, one sign is allowed and must touch the digits, and whatever follows
  // the digits makes the text fail. The pairs around the 32-bit limits check that a number one too
  // large fails instead of wrapping round.
  const Row rows[] = {
      {u" 42 ", true, 42},
      {u"42 x", false, 0},
      {u"4 2", false, 0},
      {u"", false, 0},
      {u"   ", false, 0},
      {u"2147483647", true, 2147483647},
      {u"2147483648", false, 0},
      {u"-2147483648", true, std::numeric_limits<int32_t>::min()},
      {u"-2147483649", false, 0},
      {u"99999999999999999999999", false, 0},
      {u"+7", true, 7},
      {u"\t\n42", true, 42},  // leading white space is skipped as the C conversion does
      {u"42\t", false, 0},    // trailing white space other than spaces is not cut
      {u"+-5", false, 0},
      {u"-+5", false, 0},
      {u"- 5", false, 0},
      {u"-", false, 0},
      {u"12a", false, 0},
      {u"1.5", false, 0},
      {u"0x10", false, 0},
      {u"007", true, 7},
      {u"\uFF11", false, 0},  // a full-width digit is not a digit here
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.text));
    // The start value, the default -99 and the values in the table all differ. A failed parse must
    // therefore have written the default; leaving the variable alone would show as 12345.
    int32_t out = 12345;
    EXPECT_EQ(TextToInt(row.text, out, -99), row.ok);
    EXPECT_EQ(out, row.ok ? row.value : -99);
  }
}

TEST(ValueTextInt, Parse64) {
  struct Row {
    std::u16string_view text;
    bool ok;
    int64_t value;
  };
  // The same limit pairs for 64 bits, and 5000000000, which does not fit in 32 bits. An exponent
  // is refused even where the value would be whole, as in "5e9".
  const Row rows[] = {
      {u"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
      {u"9223372036854775808", false, 0},
      {u"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
      {u"-9223372036854775809", false, 0},
      {u" 5000000000 ", true, 5000000000},
      {u"5e9", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.text));
    int64_t out = 1;
    EXPECT_EQ(TextToInt64(row.text, out, -7), row.ok);
    EXPECT_EQ(out, row.ok ? row.value : -7);
  }
}

TEST(ValueTextFloat, Parse) {
  struct Row {
    std::u16string_view text;
    bool ok;
    double value;
  };
  // The decimal separator is the point alone, and digits may be absent on one side of it, as in
  // ".5" and "5.". Results out of range fail rather than becoming infinity or zero. U+00A0, the
  // no-break space, is not trimmed.
  const Row rows[] = {
      {u"1.5", true, 1.5},
      {u"1,5", false, 0},
      {u" -2.5e3 ", true, -2500.0},
      {u"+1.25", true, 1.25},
      {u"\t.5", true, 0.5},
      {u"5.", true, 5.0},
      {u"1E2", true, 100.0},
      {u"1e999", false, 0},    // overflow
      {u"-1e999", false, 0},   // overflow
      {u"1e-400", false, 0},   // underflow
      {u"0e999", true, 0.0},   // zero is no underflow
      {u"1e", false, 0},
      {u"0x10", false, 0},
      {u"++1", false, 0},
      {u"+-1", false, 0},
      {u"abc", false, 0},
      {u"", false, 0},
      {u"  ", false, 0},
      {u"1.5\u00A0", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.text));
    double out = 3.0;
    EXPECT_EQ(TextToFloat(row.text, out, -1.0), row.ok);
    EXPECT_EQ(out, row.ok ? row.value : -1.0);
  }
  double out = 0;
  EXPECT_TRUE(TextToFloat(u"inf", out, 0.0));  // the writer's text of infinity reads back
  EXPECT_EQ(out, std::numeric_limits<double>::infinity());
}

// Decimal fractions of up to 15 digits are read without from_chars, which must not show: each
// reads as the double from_chars gives, to the last bit, wherever its point and whatever its sign.
TEST(ValueTextFloat, ShortDecimalsReadAsFromCharsReadsThem) {
  // A fixed seed makes each run produce the same texts, so a failure can be repeated.
  std::mt19937_64 random(20270105);
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 17);  // a few too long for the short way
    // Only a minus is generated, since std::from_chars, which gives the expected value, takes no
    // leading plus.
    std::string text = random() % 2 == 0 ? "-" : "";
    for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + random() % 10);
    const std::size_t point = random() % (digits + 2);  // past the end: no point
    // text.size() - digits is the length of the sign, so the point is counted from the first
    // digit. For "-123" with point 1 the position is 4 - 3 + 1 = 2, giving "-1.23"; point 0 gives
    // "-.123", point 3 gives "-123." and point 4 inserts nothing.
    if (point <= static_cast<std::size_t>(digits)) text.insert(text.size() - digits + point, ".");
    SCOPED_TRACE(text);
    double expected = 0.0;
    ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), expected).ec, std::errc());
    double read = 0.0;
    ASSERT_TRUE(TextToFloat(std::string_view(text), read, 0.0));
    // Comparing the bits also tells -0.0 from 0.0, which == treats as equal; a text such as "-0"
    // must keep its sign.
    EXPECT_EQ(std::bit_cast<uint64_t>(read), std::bit_cast<uint64_t>(expected));
  }
}

TEST(ValueTextFloat, FormatIsPercentPoint10g) {
  struct Row {
    double value;
    std::u16string_view text;
  };
  // Ten significant digits, trailing zeros dropped. 1234567890 has exponent 9 and is written out;
  // 12345678901 has exponent 10, equal to the precision, and so takes the exponent form. At the
  // small end the change comes between exponents -4 and -5.
  const Row rows[] = {
      {1.5, u"1.5"},          {100.0, u"100"},
      {0.1, u"0.1"},          {1e20, u"1e+20"},
      {1234567890.0, u"1234567890"}, {12345678901.0, u"1.23456789e+10"},
      {0.0001, u"0.0001"},    {0.00001, u"1e-05"},
      {-0.0, u"-0"},          {1.0 / 3.0, u"0.3333333333"},
      {2.0 / 3.0, u"0.6666666667"}, {-1e-300, u"-1e-300"},
      {std::numeric_limits<double>::infinity(), u"inf"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.text));
    EXPECT_EQ(FloatToText(row.value), row.text);
  }
  // Against the C library in the C locale, over many bit patterns, and back again.
  ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  std::mt19937_64 random(20160201);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t bits = random();
    double value = std::bit_cast<double>(bits);
    // Random bit patterns are mostly huge or tiny numbers, so every second value is made from an
    // integer instead. The shift of 0 to 63 bits varies its size and keeps its sign, and the
    // division adds up to three decimals: after a shift of 63 only 0 or -0.001 is left.
    if (i % 2 == 0) value = static_cast<double>(static_cast<int64_t>(bits) >> (bits % 64)) / 1000.0;
    // The C library's text for NaN differs between platforms, and NaN compares unequal even to
    // itself.
    if (std::isnan(value)) continue;
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.10g", value);
    const std::u16string text = FloatToText(value);
    ASSERT_EQ(Narrow(text), expected) << "bits " << bits;
    // Ten digits of the largest numbers round up beyond the double range and cannot be read.
    if (std::abs(value) < 1.7976931e308) {
      double back = 0;
      ASSERT_TRUE(TextToFloat(text, back, 0.0)) << expected;
      // Rounding to ten significant digits changes a number by at most 5e-10 of its size, so 1e-9
      // leaves room for the reading. For zero the bound is zero and the value must return exactly.
      ASSERT_LE(std::abs(back - value), std::abs(value) * 1e-9) << expected;
    }
  }
}

TEST(ValueTextIntegers, Format) {
  EXPECT_EQ(IntToText(0), u"0");
  // The smallest integer has no positive counterpart in its type, so a formatter that simply
  // negated it would overflow.
  EXPECT_EQ(IntToText(std::numeric_limits<int32_t>::min()), u"-2147483648");
  EXPECT_EQ(Int64ToText(std::numeric_limits<int64_t>::min()), u"-9223372036854775808");
  EXPECT_EQ(Int64ToText(5000000000), u"5000000000");
}

TEST(ValueTextDateTime, FormatPadsTheDayWithASpace) {
  struct Row {
    TXMLDateTime date;
    std::u16string_view text;
  };
  // The month is padded with zeros to two places and the year to four, a minus sign included. A
  // time of all zeros is left out, and so are zero seconds, but seconds alone bring the hour and
  // minute with them. Values out of range are written as they are.
  const Row rows[] = {
      {Date(1, 2, 2016), u" 1.02.2016"},
      {Date(1, 2, 2016, 14, 5), u" 1.02.2016 14:05"},
      {Date(1, 2, 2016, 0, 0, 5), u" 1.02.2016 00:00:05"},
      {Date(31, 12, 999, 23, 59, 59), u"31.12.0999 23:59:59"},
      {Date(1, 2, -5), u" 1.02.-005"},
      {Date(100, 13, 12345, 25), u"100.13.12345 25:00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.text));
    EXPECT_EQ(DateTimeToText(row.date), row.text);
  }
}

TEST(ValueTextDateTime, Parse) {
  struct Row {
    std::u16string_view text;
    bool ok;
    TXMLDateTime date;
  };
  const TXMLDateTime failure = Date(1, 1, 1900);
  // A year below 100 has the century of the clock added, here 2000: 16 becomes 2016 and -5 becomes
  // 1995, while 100 stays as it is. The date and the time are separated by spaces, not by a tab,
  // and a time needs at least hour and minute.
  const Row rows[] = {
      {u"1.2.2016", true, Date(1, 2, 2016)},
      {u" 1.2.2016 14:05", true, Date(1, 2, 2016, 14, 5)},
      {u"1.2.2016  14:05:30", true, Date(1, 2, 2016, 14, 5, 30)},
      {u"  1.2.2016    14:05:30  ", true, Date(1, 2, 2016, 14, 5, 30)},
      {u" 1.02.2016 00:00:05", true, Date(1, 2, 2016, 0, 0, 5)},
      {u"31.2.2016 25:61:99", true, Date(31, 2, 2016, 25, 61, 99)},  // no range checks
      {u"1.2.16", true, Date(1, 2, 2016)},
      {u"1.2.99", true, Date(1, 2, 2099)},
      {u"1.2.100", true, Date(1, 2, 100)},
      {u"1.2.-5", true, Date(1, 2, 1995)},
      {u"+1.-2.2016", true, Date(1, -2, 2016)},
      {u"1.2.2016 word 14:05", false, failure},
      {u"1.2.2016 14", false, failure},
      {u"1.2.2016 14:", false, failure},
      {u"1.2.2016 14:05:", false, failure},
      {u"1.2.2016 14:05:30:00", false, failure},
      {u"1.2.2016 14:05x", false, failure},
      {u"1/2/2016", false, failure},
      {u"1.2", false, failure},
      {u"1..2016", false, failure},
      {u"1.2.2016.", false, failure},
      {u"1.2.99999999999", false, failure},
      {u"1.2.2016\t14:05", false, failure},
      {u"", false, failure},
      {u"   ", false, failure},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.text));
    // Starting with nines shows that a text without a time sets the time to zero, and that a
    // failure replaces the whole record with 1 January 1900.
    TXMLDateTime out = Date(9, 9, 9, 9, 9, 9);
    EXPECT_EQ(TextToDateTime(row.text, out, kSeconds2016), row.ok);
    EXPECT_EQ(out, row.date);
  }
}

TEST(ValueTextDateTime, CenturyComesFromTheClock) {
  EXPECT_EQ(CenturyAt(0), 1900);
  EXPECT_EQ(CenturyAt(-86400 * 400), 1900);
  EXPECT_EQ(CenturyAt(946684800 - 1), 1900);  // the last second of 1999
  EXPECT_EQ(CenturyAt(946684800), 2000);      // 1 January 2000
  EXPECT_EQ(CenturyAt(kSeconds2016), 2000);
  EXPECT_EQ(CenturyAt(4102444800 - 86400 * 180), 2000);  // mid 2099
  EXPECT_EQ(CenturyAt(4102444800 + 86400 * 180), 2100);  // mid 2100
  // The largest count of seconds lies some 292 billion years ahead, so no particular century is
  // expected, only a whole hundred.
  EXPECT_EQ(CenturyAt(std::numeric_limits<int64_t>::max()) % 100, 0);

  // The parser without an explicit "now" reads the installed source.
  const NowSecondsSource previous =
      SetNowSecondsSource([]() -> int64_t { return 4102444800 + 86400 * 400; });  // 2101
  TXMLDateTime out;
  EXPECT_TRUE(TextToDateTime(u"1.2.16", out));
  EXPECT_EQ(out.Year, 2116);
  // The source is shared by later callers and must be put back. The checks above are EXPECTs, so
  // this line is reached even when one of them fails.
  SetNowSecondsSource(previous);
  EXPECT_TRUE(TextToDateTime(u"1.2.16", out));
  EXPECT_GE(out.Year, 2016);
}

TEST(ValueTextHex, LowDigitFirstAndBack) {
  const uint8_t x12[] = {0x12};
  EXPECT_EQ(BytesToHex(x12), u"21");
  const uint8_t pair[] = {0x01, 0xFF, 0x3A};
  EXPECT_EQ(BytesToHex(pair), u"10ffa3");
  EXPECT_EQ(BytesToHex({}), u"");

  struct Row {
    std::u16string_view text;
    std::optional<std::vector<uint8_t>> bytes;
  };
  // An odd last digit is the low half of a byte whose high half is zero. Empty text is a valid
  // empty list, distinct from the missing value that a wrong character gives.
  const Row rows[] = {
      {u"21", std::vector<uint8_t>{0x12}},
      {u"2", std::vector<uint8_t>{0x02}},
      {u"AB", std::vector<uint8_t>{0xBA}},
      {u"10FFa3", std::vector<uint8_t>{0x01, 0xFF, 0x3A}},
      {u"", std::vector<uint8_t>{}},
      {u"2G", std::nullopt},
      {u"2 ", std::nullopt},
      {u"0x", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.text));
    EXPECT_EQ(HexToBytes(row.text), row.bytes);
  }

  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(HexToBytes(BytesToHex(all)), all);
}

// The reader parses a file's UTF-8 without widening it first: every parser must give for the
// UTF-8 form what it gives for the UTF-16 form, also with other characters in or around the
// text (their bytes are never ASCII).
TEST(ValueTextUtf8, ReadsAsItsUtf16Form) {
  const std::u16string_view texts[] = {
      u"42",        u" -7 ",         u"\u00A042",      u"42\u00E9",       u"4\u20AC2",     u"\uFF11",
      u"1.5",       u"+1.25",        u"1.5\u00A0",     u"\u2212" u"1.5",  u"1e\u00B2",     u"inf",
      u"1.2.2016",  u" 1.2.16 14:05", u"1.2.2016\u00A014:05", u"1.2.2016 \u00E9 14:05", u"\u00E91.2.2016",
      u"1.2.2016  14:05:30", u"ab",  u"10FFa3",        u"a\u00E9",        u"\u00E9",         u"\U0001F600",
      u"yes",       u"TRUE",         u"yes\u00A0",     u"",                u"   ",
  };
  // The date parser is called below without a time of its own, and " 1.2.16 14:05" needs a
  // century, so the clock is fixed.
  const NowSecondsSource previous = SetNowSecondsSource([]() -> int64_t { return kSeconds2016; });
  for (std::u16string_view text : texts) {
    const std::string utf8 = WideToUtf8(text);
    SCOPED_TRACE(utf8);
    EXPECT_EQ(TextToBool(std::string_view(utf8)), TextToBool(text));
    // The two results start out different, here and for the types below. If a parser left its
    // result unwritten, the comparison after the calls would fail.
    int32_t int_wide = 1, int_narrow = 2;
    EXPECT_EQ(TextToInt(std::string_view(utf8), int_narrow, -1), TextToInt(text, int_wide, -1));
    EXPECT_EQ(int_narrow, int_wide);
    int64_t long_wide = 1, long_narrow = 2;
    EXPECT_EQ(TextToInt64(std::string_view(utf8), long_narrow, -1), TextToInt64(text, long_wide, -1));
    EXPECT_EQ(long_narrow, long_wide);
    double float_wide = 1, float_narrow = 2;
    EXPECT_EQ(TextToFloat(std::string_view(utf8), float_narrow, -1), TextToFloat(text, float_wide, -1));
    EXPECT_EQ(float_narrow, float_wide);
    TXMLDateTime date_wide = Date(9, 9, 9), date_narrow = Date(8, 8, 8);
    EXPECT_EQ(TextToDateTime(std::string_view(utf8), date_narrow), TextToDateTime(text, date_wide));
    EXPECT_EQ(date_narrow, date_wide);
    std::vector<uint8_t> bytes_wide{1}, bytes_narrow{2};
    EXPECT_EQ(HexToBytes(std::string_view(utf8), bytes_narrow), HexToBytes(text, bytes_wide));
    EXPECT_EQ(bytes_narrow, bytes_wide);
  }
  SetNowSecondsSource(previous);
}

TEST(ValueTextMultiString, SplitRules) {
  using Items = std::vector<std::u16string>;
  struct Row {
    std::u16string_view text;
    char16_t quote;
    char16_t delimiter;
    Items items;
  };
  // The text is first cut at each delimiter, then an item that begins and ends with the quote
  // loses both. n delimiters give n + 1 items, but empty text gives none. Three quotes in a row
  // lose the outer two and leave one. Spaces are kept.
  const Row rows[] = {
      {u"a,b,", u'"', u',', {u"a", u"b", u""}},
      {u"\"a,b\"", u'"', u',', {u"\"a", u"b\""}},  // quotes protect no delimiter
      {u"", u'"', u',', {}},
      {u",", u'"', u',', {u"", u""}},
      {u"\"\"", u'"', u',', {u""}},
      {u"\"", u'"', u',', {u""}},  // a lone quote character is first and last at once
      {u"\"a\",\"b\"", u'"', u',', {u"a", u"b"}},
      {u"\"a", u'"', u',', {u"\"a"}},
      {u" a , b ", u'"', u',', {u" a ", u" b "}},
      {u"'x';'y'", u'\'', u';', {u"x", u"y"}},
      {u"\"\"\"", u'"', u',', {u"\""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.text));
    EXPECT_EQ(SplitMultiString(row.text, row.quote, row.delimiter), row.items);
  }
  EXPECT_EQ(JoinMultiString({u"a", u"b"}, u'"', u','), u"\"a\",\"b\"");
  EXPECT_EQ(JoinMultiString({}, u'"', u','), u"");
  // A list with one empty item is written as two quotes and an empty list as nothing, which lets
  // the splitting rules above tell them apart.
  EXPECT_EQ(JoinMultiString({u""}, u'"', u','), u"\"\"");
}

}  // namespace
}  // namespace xmlsettings
