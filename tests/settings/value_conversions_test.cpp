// A value's content as other types, as text and as raw bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "settings/value_text.h"
#include "settings/xml_tree.h"
#include "test_dates.h"

namespace xmlsettings {
namespace {

using Items = std::vector<std::u16string>;
using Bytes = std::vector<uint8_t>;

using testdates::Date;

// One value with the result each numeric getter must give. The four stand side by side because
// they may differ for the same value: the text "5000000000" does not fit 32 bits and gives -1
// there, yet reads exactly as 64 bits and as a float.
struct NumberRow {
  const char* name;
  std::shared_ptr<TXMLValue> value;
  bool as_bool;
  int32_t as_integer;
  int64_t as_int64;
  double as_float;
};

// The C++ type of the argument picks the value type, so the rows spell out int32_t{7} for an
// Integer and int64_t{-7} for an Int64. With no argument the value has the type None.
template <class... Args>
std::shared_ptr<TXMLValue> Make(Args&&... args) {
  return std::make_shared<TXMLValue>(u"v", std::forward<Args>(args)...);
}

// A float passes through 32 bits even when 64 are asked for: 3e9 - 2^32 = -1294967296 comes back
// from both integer getters. The flag of an Int64 looks at all 64 bits, so 2^32 is true although
// its integer form is 0. A string is true only for a word such as "Yes", not for a number, and
// gives -1 where it holds no integer. For Binary the length decides the flag: one zero byte is
// true, no bytes are false.
TEST(ValueConversions, NumbersAndFlagsByType) {
  // 5e9 keeps its low 32 bits: 5000000000 - 2^32 = 705032704.
  const NumberRow rows[] = {
      {"None", Make(), false, 0, 0, 0.0},
      {"Boolean true", Make(true), true, 1, 1, 1.0},
      {"Boolean false", Make(false), false, 0, 0, 0.0},
      {"Integer", Make(int32_t{-5}), true, -5, -5, -5.0},
      {"Integer 0", Make(int32_t{0}), false, 0, 0, 0.0},
      {"Int64 low bits", Make(int64_t{0x100000005}), true, 5, 0x100000005, 4294967301.0},
      {"Int64 2^32", Make(int64_t{1} << 32), true, 0, int64_t{1} << 32, 4294967296.0},
      {"Float 5e9", Make(5e9), true, 705032704, 705032704, 5e9},
      {"Float -2.7", Make(-2.7), true, -2, -2, -2.7},
      {"Float 3e9", Make(3e9), true, -1294967296, -1294967296, 3e9},
      {"Float 0", Make(0.0), false, 0, 0, 0.0},
      {"DateTime", Make(Date(1, 2, 2016)), false, 0, 0, 0.0},
      {"String abc", Make(u"abc"), false, -1, -1, 0.0},
      {"String Yes", Make(u"Yes"), true, -1, -1, 0.0},
      {"String on", Make(u"on"), false, -1, -1, 0.0},
      {"String number", Make(u" 12 "), false, 12, 12, 12.0},
      {"String big", Make(u"5000000000"), false, -1, 5000000000, 5e9},
      {"String float", Make(u"2.5"), false, -1, -1, 2.5},
      {"MultiString", Make(Items{u"1"}), false, 0, 0, 0.0},
      {"Binary", Make(Bytes{0}), true, -1, -1, -1.0},
      {"Binary empty", Make(Bytes{}), false, -1, -1, -1.0},
  };
  for (const NumberRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.value->GetAsBool(), row.as_bool);
    EXPECT_EQ(row.value->GetAsInteger(), row.as_integer);
    EXPECT_EQ(row.value->GetAsInt64(), row.as_int64);
    EXPECT_EQ(row.value->GetAsFloat(), row.as_float);
  }
}

TEST(ValueConversions, FloatsBeyondTheIntegerRangeAreDefined) {
  // NaN gives 0; numbers beyond 64 bits saturate before the low 32 bits are kept.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(TXMLValue(u"v", nan).GetAsInteger(), 0);
  // The flag is not derived from the integer form: NaN gives the integer 0 but still counts as
  // true, because it does not compare equal to zero.
  EXPECT_TRUE(TXMLValue(u"v", nan).GetAsBool());
  EXPECT_EQ(TXMLValue(u"v", 1e300).GetAsInteger(), -1);  // low bits of INT64_MAX
  EXPECT_EQ(TXMLValue(u"v", -1e300).GetAsInt64(), 0);    // low bits of INT64_MIN
  EXPECT_EQ(TXMLValue(u"v", std::numeric_limits<double>::infinity()).GetAsInteger(), -1);
  TXMLDateTime date;
  TXMLValue(u"v", -nan).GetAsDateTime(&date);
  EXPECT_EQ(date.Year, 0);
}

// The file text keeps NUL characters, while the caller text loses them. In a MultiString each part
// ends at its own first NUL, not the joined text as a whole: the items "a\0x" and "b" with a NUL
// quote and the delimiter ';' give "a;b", where one cut of the whole text would leave nothing,
// since it starts with a NUL.
TEST(ValueConversions, FileTextAndCallerText) {
  struct Row {
    const char* name;
    std::shared_ptr<TXMLValue> value;
    std::u16string file_text;
    std::u16string caller_text;
  };
  // The length of 5 is given because building the string from the literal alone would stop at the
  // NUL after "ab".
  const std::u16string nul_string(u"ab\0cd", 5);
  const Row rows[] = {
      {"None", Make(), u"None", u"None"},
      {"Boolean", Make(true), u"true", u"true"},
      {"Integer", Make(int32_t{-5}), u"-5", u"-5"},
      {"Int64", Make(int64_t{5000000000}), u"5000000000", u"5000000000"},
      {"Float", Make(1.5), u"1.5", u"1.5"},
      {"DateTime", Make(Date(1, 2, 2016, 14, 5)), u" 1.02.2016 14:05", u" 1.02.2016 14:05"},
      {"String", Make(u"text"), u"text", u"text"},
      {"String with NUL", Make(nul_string), nul_string, u"ab"},
      {"MultiString", Make(Items{u"a", u"b"}), u"\"a\",\"b\"", u"\"a\",\"b\""},
      {"MultiString none", Make(Items{}), u"", u""},
      {"MultiString one empty", Make(Items{u""}), u"\"\"", u"\"\""},
      {"MultiString unescaped", Make(Items{u"a,\"b"}), u"\"a,\"b\"", u"\"a,\"b\""},
      {"MultiString NUL characters", Make(Items{std::u16string(u"a\0x", 3), u"b"}, u'\0', u';'),
       std::u16string(u"\0a\0x\0;\0b\0", 9), u"a;b"},
      {"MultiString NUL delimiter", Make(Items{u"a", u"b"}, u'\'', u'\0'),
       std::u16string(u"'a'\0'b'", 7), u"'a''b'"},
      {"Binary", Make(Bytes{0x12, 0xAB}), u"21ba", u"21ba"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.value->GetAsString(), row.file_text);
    EXPECT_EQ(row.value->GetAsText(), row.caller_text);
  }
  EXPECT_EQ(Make(int32_t{1})->GetTypeName(), u"Integer");
}

// A value that is no list becomes one item holding its text, and that text is not split: "a,b"
// stays a single item. Binary gives no items at all. A MultiString returns its items as they are,
// whatever quote and delimiter it carries.
TEST(ValueConversions, AsMultiString) {
  struct Row {
    const char* name;
    std::shared_ptr<TXMLValue> value;
    Items items;
  };
  const Row rows[] = {
      {"None", Make(), {u"None"}},
      {"Boolean", Make(false), {u"false"}},
      {"Integer", Make(int32_t{7}), {u"7"}},
      {"Int64", Make(int64_t{-7}), {u"-7"}},
      {"Float", Make(0.1), {u"0.1"}},
      {"DateTime", Make(Date(9, 10, 2011)), {u" 9.10.2011"}},
      {"String", Make(u"a,b"), {u"a,b"}},
      {"MultiString", Make(Items{u"x", u""}, u'\'', u';'), {u"x", u""}},
      {"Binary", Make(Bytes{1}), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.value->GetAsMultiString(), row.items);
  }
}

// A number lands in the year with the other fields zero, after the same narrowing as the integer
// form: 0x100000007 gives 7 and -2.7 gives -2. An unreadable string gives 1.1.1900, which differs
// from the all-zero date of types that hold no date.
TEST(ValueConversions, AsDateTime) {
  struct Row {
    const char* name;
    std::shared_ptr<TXMLValue> value;
    TXMLDateTime date;
  };
  const Row rows[] = {
      {"None", Make(), Date(0, 0, 0)},
      {"Boolean", Make(true), Date(0, 0, 0)},
      {"Integer", Make(int32_t{2016}), Date(0, 0, 2016)},
      {"Int64", Make(int64_t{0x100000007}), Date(0, 0, 7)},
      {"Float", Make(-2.7), Date(0, 0, -2)},
      {"DateTime", Make(Date(1, 2, 2016, 3, 4, 5)), Date(1, 2, 2016, 3, 4, 5)},
      {"String", Make(u"1.2.2016 14:05"), Date(1, 2, 2016, 14, 5)},
      {"String unreadable", Make(u"soon"), Date(1, 1, 1900)},
      {"MultiString", Make(Items{u"1.2.2016"}), Date(0, 0, 0)},
      {"Binary", Make(Bytes{1}), Date(0, 0, 0)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Filled with nines so that a field the conversion leaves untouched makes the comparison fail.
    TXMLDateTime out = Date(9, 9, 9, 9, 9, 9);
    row.value->GetAsDateTime(&out);
    EXPECT_EQ(out, row.date);
  }
  Make(int32_t{1})->GetAsDateTime(nullptr);  // nothing happens
}

// Numbers are stored low byte first. A String has no terminator, so an empty one has no bytes,
// while a MultiString ends each item with a NUL and adds one more at the end. That is why an empty
// list is still one zero byte.
TEST(ValueConversions, RawForms) {
  struct Row {
    const char* name;
    std::shared_ptr<TXMLValue> value;
    Bytes raw;
  };
  // Bytes that are not set below must come out as zero, among them the minute and hour of this
  // date.
  Bytes date_raw(36, 0);
  date_raw[0] = 5;    // Second
  date_raw[12] = 1;   // Day
  date_raw[16] = 2;   // Month
  date_raw[20] = 0xE0;  // Year 2016 = 0x07E0
  date_raw[21] = 0x07;
  const Row rows[] = {
      {"None", Make(), {0}},
      {"Boolean", Make(true), {1}},
      {"Integer", Make(int32_t{-2}), {0xFE, 0xFF, 0xFF, 0xFF}},
      {"Int64", Make(int64_t{0x0102030405060708}), {8, 7, 6, 5, 4, 3, 2, 1}},
      {"Float", Make(1.0), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"DateTime", Make(Date(1, 2, 2016, 0, 0, 5)), date_raw},
      {"String", Make(u"a\u0141"), {'a', 0x41}},  // the low 8 bits of each code unit
      {"String empty", Make(u""), {}},
      {"MultiString", Make(Items{u"ab", u"c"}), {'a', 'b', 0, 'c', 0, 0}},
      {"MultiString none", Make(Items{}), {0}},
      {"Binary", Make(Bytes{9, 8, 7}), {9, 8, 7}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.value->GetRawBytes(), row.raw);
    // The four spare bytes hold a marker value, so a write past the raw form changes the byte
    // checked at the end of the loop.
    Bytes buffer(row.raw.size() + 4, 0xCC);
    int32_t size = 12345;
    row.value->GetRawData(buffer.data(), size);
    // This has to stop the test on a mismatch, because the next line uses size as the end of a
    // range in the buffer.
    ASSERT_EQ(size, static_cast<int32_t>(row.raw.size()));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), row.raw);
    EXPECT_EQ(buffer[row.raw.size()], 0xCC);  // nothing written past the raw form
  }
  int32_t size = 0;
  // Without a buffer the size is reported as -1, not as the length that would be needed.
  Make(int32_t{1})->GetRawData(nullptr, size);
  EXPECT_EQ(size, -1);
}

}  // namespace
}  // namespace xmlsettings
