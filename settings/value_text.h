// Text forms of the value types: type names, the Boolean words, number, date and byte texts,
// and the parsing rules the reader applies to a file's texts. The decimal separator is always
// the full stop; no locale changes any text here. Parsers never throw: they return false and
// write their default (or fixed failure value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/xml_tree.h"

namespace xmlsettings {

// "None", "Boolean", "Integer", "Int64", "Float", "DateTime", "String", "MultiString",
// "Binary"; "Unknown" for any other code.
std::u16string TypeName(TXMLValueType type);
// True for the codes 1 (None) to 9 (Binary).
constexpr bool IsKnownType(TXMLValueType type) {
  return static_cast<uint32_t>(type) >= 1 && static_cast<uint32_t>(type) <= 9;
}

// The type a declared type text names: lower-cased, then the first matching prefix of "none",
// "bool", "inte", "int64", "float", "date", "str", "multistr", "bin" decides ("MultiString" is
// MultiString, "int" alone nothing). std::nullopt when no prefix matches.
std::optional<TXMLValueType> ParseTypeName(std::u16string_view text);

// The Boolean words, compared exactly (case-sensitive, whole text).
inline constexpr std::u16string_view kTrueWords[] = {u"yes", u"Yes", u"YES", u"true", u"True", u"TRUE"};
inline constexpr std::u16string_view kFalseWords[] = {u"no", u"No", u"NO", u"false", u"False", u"FALSE"};

// true for a true word, false for a false word, std::nullopt for any other text.
std::optional<bool> TextToBool(std::u16string_view text);

// Each parser below that takes a std::string_view reads UTF-8 (a file's text, unconverted) and
// gives what its UTF-16 form gives to the parser of the same name.
std::optional<bool> TextToBool(std::string_view utf8);

// Decimal, "-" for negatives, no padding.
std::u16string IntToText(int32_t number);
std::u16string Int64ToText(int64_t number);
// As %.10g in the C locale: 10 significant digits, exponent form below 1e-4 or from 1e10,
// trailing zeros and point dropped ("1.5", "100", "1e+20"). "inf", "-inf", "nan" or "-nan"
// for the non-finite numbers. Ten digits of a number near the largest double round up past
// it, so such a text does not read back.
std::u16string FloatToText(double number);
// "%2d.%02d.%04d" (day padded with a space), then " %02d:%02d" when the time is not
// midnight, then ":%02d" when the seconds are not 0.
std::u16string DateTimeToText(const TXMLDateTime& date);
// Two lower-case hex digits per byte, low four bits first: 0x3A gives "a3".
std::u16string BytesToHex(std::span<const uint8_t> bytes);

// Parse a decimal number after cutting spaces (U+0020) at both ends; leading white space and a
// "+" or "-" are accepted. False, writing `fallback`, for empty text, a range error or
// anything after the number ("12a", "0x10", "1.5" for the integers, "1,5" for TextToFloat).
// TextToFloat reads decimal forms with an optional exponent, and "inf", "infinity" and "nan"
// as FloatToText writes them; it fails when the number underflows to 0, but keeps subnormal
// numbers.
bool TextToInt(std::u16string_view text, int32_t& out, int32_t fallback);
bool TextToInt64(std::u16string_view text, int64_t& out, int64_t fallback);
bool TextToFloat(std::u16string_view text, double& out, double fallback);
bool TextToInt(std::string_view utf8, int32_t& out, int32_t fallback);
bool TextToInt64(std::string_view utf8, int64_t& out, int64_t fallback);
bool TextToFloat(std::string_view utf8, double& out, double fallback);

// Parse "D.M.Y", "D.M.Y H:M" or "D.M.Y H:M:S" after cutting spaces at both ends: one run of
// spaces may part date and time; each number is read like TextToInt's (leading white space
// and a sign allowed) and must have at least one digit. A year below 100 gets the current
// century added. Fields are not range-checked. On failure writes 1.1.1900 00:00:00 to the six
// fields and returns false.
bool TextToDateTime(std::u16string_view text, TXMLDateTime& out);
bool TextToDateTime(std::string_view utf8, TXMLDateTime& out);
// The same with "now" given as seconds since 1 January 1970 UTC.
bool TextToDateTime(std::u16string_view text, TXMLDateTime& out, int64_t now_seconds);
// The century (2000 for 2016) of the moment `seconds` after 1 January 1970 UTC, by the store's
// own day count.
int32_t CenturyAt(int64_t seconds);

// Where TextToDateTime reads "now": seconds since 1 January 1970 UTC. The default reads the
// system clock; tests install a fixed one. Returns the previous source.
using NowSecondsSource = int64_t (*)();
NowSecondsSource SetNowSecondsSource(NowSecondsSource source);

// The bytes of a hex text written by BytesToHex (either letter case; an odd length leaves the
// last byte's high four bits 0; empty text gives no bytes), or std::nullopt when a character
// is not a hex digit.
std::optional<std::vector<uint8_t>> HexToBytes(std::u16string_view text);
// The same into `bytes` (its room reused); false, leaving it empty, for a non-hex character.
bool HexToBytes(std::u16string_view text, std::vector<uint8_t>& bytes);
bool HexToBytes(std::string_view utf8, std::vector<uint8_t>& bytes);

// The items of a MultiString text: split at every delimiter (quotes protect nothing), an item
// both starting and ending with the quote character loses the two, items are not trimmed, a
// text ending in a delimiter has a last empty item, empty text has no items.
std::vector<std::u16string> SplitMultiString(std::u16string_view text, char16_t quote_char,
                                             char16_t delimiter);
// The same items as views into `text`, into `items` (cleared first; its room is reused).
void SplitMultiString(std::u16string_view text, char16_t quote_char, char16_t delimiter,
                      std::vector<std::u16string_view>& items);

// The MultiString file text: each item between quote characters, the delimiter between items,
// nothing escaped; no items give empty text.
std::u16string JoinMultiString(const std::vector<std::u16string>& items, char16_t quote_char,
                               char16_t delimiter);

}  // namespace xmlsettings
