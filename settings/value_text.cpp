// Text forms of the value types and the parsing rules of the reader.
//
// Numbers are formatted and parsed with std::to_chars / std::from_chars and hand-written
// scanning (integers, and short decimal fractions), never with printf or strtod, so no locale
// can change a text.
#include "settings/value_text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <limits>
#include <system_error>
#include <type_traits>

#include "settings/text_helpers.h"

namespace xmlsettings {

namespace {

std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The parsers read UTF-16 and UTF-8 alike: every character they accept is ASCII, which both
// encode as one unit of its own value, and any other character is units of 0x80 and above in
// both, which none of them accepts. So a UTF-8 text reads as its UTF-16 form does.
template <class Char>
using View = std::basic_string_view<Char>;

// A code unit as a number; a byte of UTF-8 is never negative here.
template <class Char>
uint32_t Unit(Char c) {
  return static_cast<std::make_unsigned_t<Char>>(c);
}

// White space as the C conversions skip it before a number.
template <class Char>
bool IsCSpace(Char c) {
  return c == ' ' || (Unit(c) >= '\t' && Unit(c) <= '\r');
}

template <class Char>
bool IsDigit(Char c) {
  return Unit(c) - '0' <= 9;
}

// Cuts U+0020 at both ends.
template <class Char>
View<Char> TrimSpaces(View<Char> text) {
  if (text.empty() || (text.front() != ' ' && text.back() != ' ')) return text;  // the usual, folded text
  const std::size_t first = text.find_first_not_of(Char(' '));
  if (first == text.npos) return {};
  const std::size_t last = text.find_last_not_of(Char(' '));
  return text.substr(first, last - first + 1);
}

enum class ScanResult { kOk, kNoNumber, kRange };

// Reads a base-10 integer at text[pos] as strtol does: leading white space, an optional sign,
// then every digit that follows, the magnitude at most `largest` (one more when negative). pos
// moves past the digits. Unlike strtol, a text without digits is no number (kNoNumber) rather
// than 0. Kept out of line: every integer type shares this one piece of code.
template <class Char>
[[gnu::noinline]] ScanResult ScanMagnitude(View<Char> text, std::size_t& pos, uint64_t largest, bool& negative,
                                           uint64_t& magnitude) {
  std::size_t i = pos;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || !IsDigit(text[i])) return ScanResult::kNoNumber;
  const uint64_t limit = negative ? largest + 1 : largest;
  magnitude = 0;
  bool range_error = false;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    const uint64_t digit = Unit(text[i]) - '0';
    if (range_error || magnitude > (limit - digit) / 10) {
      range_error = true;  // keep consuming the digits, as strtol does
      continue;
    }
    magnitude = magnitude * 10 + digit;
  }
  pos = i;
  return range_error ? ScanResult::kRange : ScanResult::kOk;
}

template <class Int, class Char>
ScanResult ScanInteger(View<Char> text, std::size_t& pos, Int& out) {
  bool negative = false;
  uint64_t magnitude = 0;
  const ScanResult result =
      ScanMagnitude(text, pos, static_cast<uint64_t>(std::numeric_limits<Int>::max()), negative, magnitude);
  // Two's complement negation of the magnitude is exact, including the minimum.
  if (result == ScanResult::kOk) out = negative ? static_cast<Int>(0 - magnitude) : static_cast<Int>(magnitude);
  return result;
}

template <class Int, class Char>
bool TextToInteger(View<Char> text, Int& out, Int fallback) {
  const View<Char> number = TrimSpaces(text);
  std::size_t pos = 0;
  Int value = 0;
  if (number.empty() || ScanInteger(number, pos, value) != ScanResult::kOk || pos != number.size()) {
    out = fallback;
    return false;
  }
  out = value;
  return true;
}

// Space-padded (like %2d) or zero-padded (like %02d) decimal of at least `width` characters.
void AppendPadded(std::u16string& out, int32_t number, std::size_t width, char pad) {
  char digits[16];
  auto result = std::to_chars(digits, digits + sizeof digits, number);
  std::string_view text(digits, static_cast<std::size_t>(result.ptr - digits));
  const std::size_t fill = text.size() < width ? width - text.size() : 0;
  if (pad == '0' && !text.empty() && text.front() == '-') {
    out += u'-';
    text.remove_prefix(1);
  }
  out.append(fill, static_cast<char16_t>(pad));
  out += Widen(text);
}

constexpr TXMLDateTime kDateTimeFailure = [] {
  TXMLDateTime failure;
  failure.Day = 1;
  failure.Month = 1;
  failure.Year = 1900;
  return failure;
}();

void StoreDateTime(TXMLDateTime& out, const TXMLDateTime& from) {
  out.Second = from.Second;
  out.Minute = from.Minute;
  out.Hour = from.Hour;
  out.Day = from.Day;
  out.Month = from.Month;
  out.Year = from.Year;
}

int64_t SystemNowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::atomic<NowSecondsSource> g_now_source{&SystemNowSeconds};

// Reads one date or time field: a number followed by `separator` (0: none may follow) or,
// when `end_allowed`, by the end of the text. `found` is the separator read, 0 at the end.
template <class Char>
bool ReadField(View<Char> text, std::size_t& pos, int32_t& field, char separator, bool end_allowed, char& found) {
  if (ScanInteger(text, pos, field) != ScanResult::kOk) return false;
  if (pos == text.size()) {
    found = 0;
    return end_allowed;
  }
  if (separator == 0 || text[pos] != Char(separator)) return false;
  found = separator;
  ++pos;
  return true;
}

// The form the writer writes, "D.M.Y" with "H:M" or "H:M:S" after one space, each field one
// or two digits (the year one to four): read straight into `parsed`. False for any other text,
// which the general rules then read; where both read a text they agree.
template <class Char>
bool ReadUsualDateTime(View<Char> text, TXMLDateTime& parsed) {
  std::size_t at = 0;
  const auto field = [&text, &at](int32_t& value, std::size_t most) {
    const std::size_t start = at;
    value = 0;
    while (at < text.size() && at - start < most && IsDigit(text[at])) {
      value = value * 10 + static_cast<int32_t>(Unit(text[at++]) - '0');
    }
    return at > start;
  };
  const auto separator = [&text, &at](char c) {
    if (at >= text.size() || text[at] != Char(c)) return false;
    ++at;
    return true;
  };
  if (!field(parsed.Day, 2) || !separator('.') || !field(parsed.Month, 2) || !separator('.') ||
      !field(parsed.Year, 4)) {
    return false;
  }
  if (at == text.size()) return true;
  if (!separator(' ') || !field(parsed.Hour, 2) || !separator(':') || !field(parsed.Minute, 2)) return false;
  if (at == text.size()) return true;
  return separator(':') && field(parsed.Second, 2) && at == text.size();
}

// `now` gives the seconds since 1970 that a two-digit year needs; other texts never ask.
template <class Char, class Now>
bool ParseDateTime(View<Char> text, TXMLDateTime& date, Now now) {
  View<Char> trimmed = TrimSpaces(text);
  if (trimmed.empty()) return false;
  if (TXMLDateTime usual; ReadUsualDateTime(trimmed, usual)) {
    if (usual.Year < 100) usual.Year += CenturyAt(now());
    StoreDateTime(date, usual);
    return true;
  }

  // Date and time may be parted by a run of spaces; anything else between the first and the
  // last space fails, and the run counts as one space.
  std::basic_string<Char> collapsed;
  const std::size_t first_space = trimmed.find(Char(' '));
  const std::size_t last_space = trimmed.rfind(Char(' '));
  if (first_space != trimmed.npos && last_space - first_space > 1) {
    for (std::size_t i = first_space; i <= last_space; ++i) {
      if (trimmed[i] != ' ') return false;
    }
    collapsed.assign(trimmed.substr(0, first_space + 1));
    collapsed.append(trimmed.substr(last_space + 1));
    trimmed = collapsed;
  }

  std::size_t pos = 0;
  char found = 0;
  TXMLDateTime parsed;
  if (!ReadField(trimmed, pos, parsed.Day, '.', false, found)) return false;
  if (!ReadField(trimmed, pos, parsed.Month, '.', false, found)) return false;
  if (!ReadField(trimmed, pos, parsed.Year, ' ', true, found)) return false;
  if (found == ' ') {
    if (!ReadField(trimmed, pos, parsed.Hour, ':', false, found)) return false;
    if (!ReadField(trimmed, pos, parsed.Minute, ':', true, found)) return false;
    if (found == ':' && !ReadField(trimmed, pos, parsed.Second, 0, true, found)) return false;
  }
  if (parsed.Year < 100) parsed.Year += CenturyAt(now());
  StoreDateTime(date, parsed);
  return true;
}

// The Boolean words, compared exactly.
template <class Char>
std::optional<bool> ReadBool(View<Char> text) {
  const auto is = [&text](std::u16string_view word) {
    return text.size() == word.size() && std::equal(text.begin(), text.end(), word.begin(),
                                                    [](Char a, char16_t b) { return Unit(a) == b; });
  };
  for (std::u16string_view word : kTrueWords) {
    if (is(word)) return true;
  }
  for (std::u16string_view word : kFalseWords) {
    if (is(word)) return false;
  }
  return std::nullopt;
}

// The usual number text, a decimal fraction of at most 15 digits without an exponent ("-2.5",
// "0.5714285714"), read without from_chars: its digits and the power of ten both are exact
// doubles, so their quotient is rounded once, to the double from_chars gives. False for any
// other text.
bool ReadShortDecimal(std::string_view text, double& out) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::size_t i = text.starts_with('-') ? 1 : 0;
  const bool negative = i == 1;
  uint64_t digits = 0;
  std::size_t count = 0;
  std::size_t point = text.size();  // where the "." is
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      digits = digits * 10 + (Unit(c) - '0');
      ++count;
    } else if (c == '.' && point == text.size()) {
      point = i;
    } else {
      return false;
    }
  }
  if (count == 0 || count >= std::size(kPowersOfTen)) return false;
  const std::size_t decimals = point == text.size() ? 0 : text.size() - point - 1;
  const double value = static_cast<double>(digits) / kPowersOfTen[decimals];
  out = negative ? -value : value;
  return true;
}

template <class Char>
bool ReadFloat(View<Char> text, double& out, double fallback) {
  View<Char> number = TrimSpaces(text);
  while (!number.empty() && IsCSpace(number.front())) number.remove_prefix(1);
  // from_chars reads ASCII only and takes no "+". UTF-8 is read as it is: a byte of another
  // character stops from_chars short of the end. UTF-16 is narrowed first.
  std::string ascii;
  std::string_view digits;
  if constexpr (std::is_same_v<Char, char>) {
    digits = number;
  } else {
    ascii.reserve(number.size());
    for (Char c : number) {
      if (Unit(c) >= 0x80) {
        out = fallback;
        return false;
      }
      ascii += static_cast<char>(c);
    }
    digits = ascii;
  }
  // One "+" is dropped when something other than a second sign follows it.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-') || digits.starts_with('+')) digits = {};
  }
  double value = 0.0;
  if (ReadShortDecimal(digits, value)) {
    out = value;
    return true;
  }
  const char* end = digits.data() + digits.size();
  auto result = std::from_chars(digits.data(), end, value, std::chars_format::general);
  if (digits.empty() || result.ec != std::errc() || result.ptr != end) {
    out = fallback;
    return false;
  }
  out = value;
  return true;
}

template <class Char>
bool ReadHex(View<Char> text, std::vector<uint8_t>& bytes) {
  // The digits' values by code unit (either letter case), -1 for anything else.
  static constexpr auto kDigits = [] {
    std::array<int8_t, 128> digits{};
    digits.fill(-1);
    for (int c = '0'; c <= '9'; ++c) digits[c] = static_cast<int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) digits[c] = digits[c - 'a' + 'A'] = static_cast<int8_t>(c - 'a' + 10);
    return digits;
  }();
  const auto digit = [](Char c) { return Unit(c) < 128 ? kDigits[Unit(c)] : -1; };
  bytes.resize((text.size() + 1) / 2);
  const std::size_t pairs = text.size() / 2;
  for (std::size_t i = 0; i < pairs; ++i) {
    const int low = digit(text[2 * i]);
    const int high = digit(text[2 * i + 1]);
    if ((low | high) < 0) {
      bytes.clear();
      return false;
    }
    bytes[i] = static_cast<uint8_t>(low | high << 4);
  }
  if (text.size() % 2 != 0) {
    const int low = digit(text.back());
    if (low < 0) {
      bytes.clear();
      return false;
    }
    bytes[pairs] = static_cast<uint8_t>(low);
  }
  return true;
}

template <class Char>
bool ReadDateTime(View<Char> text, TXMLDateTime& out) {
  if (ParseDateTime(text, out, [] { return g_now_source.load()(); })) return true;
  StoreDateTime(out, kDateTimeFailure);
  return false;
}

}  // namespace

std::u16string TypeName(TXMLValueType type) {
  switch (type) {
    case TXMLValueType::None: return u"None";
    case TXMLValueType::Boolean: return u"Boolean";
    case TXMLValueType::Integer: return u"Integer";
    case TXMLValueType::Int64: return u"Int64";
    case TXMLValueType::Float: return u"Float";
    case TXMLValueType::DateTime: return u"DateTime";
    case TXMLValueType::String: return u"String";
    case TXMLValueType::MultiString: return u"MultiString";
    case TXMLValueType::Binary: return u"Binary";
  }
  return u"Unknown";
}

std::optional<TXMLValueType> ParseTypeName(std::u16string_view text) {
  struct Prefix {
    std::u16string_view prefix;
    TXMLValueType type;
  };
  static constexpr Prefix kPrefixes[] = {
      {u"none", TXMLValueType::None},       {u"bool", TXMLValueType::Boolean},
      {u"inte", TXMLValueType::Integer},    {u"int64", TXMLValueType::Int64},
      {u"float", TXMLValueType::Float},     {u"date", TXMLValueType::DateTime},
      {u"str", TXMLValueType::String},      {u"multistr", TXMLValueType::MultiString},
      {u"bin", TXMLValueType::Binary},
  };
  const std::u16string lower = LowerCase(text);
  for (const Prefix& p : kPrefixes) {
    if (lower.starts_with(p.prefix)) return p.type;
  }
  return std::nullopt;
}

std::optional<bool> TextToBool(std::u16string_view text) { return ReadBool(text); }
std::optional<bool> TextToBool(std::string_view utf8) { return ReadBool(utf8); }

std::u16string IntToText(int32_t number) {
  char digits[16];
  auto result = std::to_chars(digits, digits + sizeof digits, number);
  return Widen(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

std::u16string Int64ToText(int64_t number) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, number);
  return Widen(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

std::u16string FloatToText(double number) {
  // The general form with a precision is defined as printf's %.*g in the C locale.
  char digits[64];
  auto result = std::to_chars(digits, digits + sizeof digits, number, std::chars_format::general, 10);
  return Widen(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

std::u16string DateTimeToText(const TXMLDateTime& date) {
  std::u16string text;
  AppendPadded(text, date.Day, 2, ' ');
  text += u'.';
  AppendPadded(text, date.Month, 2, '0');
  text += u'.';
  AppendPadded(text, date.Year, 4, '0');
  if (date.Hour == 0 && date.Minute == 0 && date.Second == 0) return text;
  text += u' ';
  AppendPadded(text, date.Hour, 2, '0');
  text += u':';
  AppendPadded(text, date.Minute, 2, '0');
  if (date.Second != 0) {
    text += u':';
    AppendPadded(text, date.Second, 2, '0');
  }
  return text;
}

std::u16string BytesToHex(std::span<const uint8_t> bytes) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    text += kDigits[byte & 0x0F];
    text += kDigits[byte >> 4];
  }
  return text;
}

bool TextToInt(std::u16string_view text, int32_t& out, int32_t fallback) {
  return TextToInteger(text, out, fallback);
}
bool TextToInt(std::string_view utf8, int32_t& out, int32_t fallback) { return TextToInteger(utf8, out, fallback); }

bool TextToInt64(std::u16string_view text, int64_t& out, int64_t fallback) {
  return TextToInteger(text, out, fallback);
}
bool TextToInt64(std::string_view utf8, int64_t& out, int64_t fallback) { return TextToInteger(utf8, out, fallback); }

bool TextToFloat(std::u16string_view text, double& out, double fallback) { return ReadFloat(text, out, fallback); }
bool TextToFloat(std::string_view utf8, double& out, double fallback) { return ReadFloat(utf8, out, fallback); }

int32_t CenturyAt(int64_t seconds) {
  // The store's own count: a year divisible by 4 and not by 100 has 366 days, every other 365.
  int64_t days = seconds / 86400;
  int64_t year = 1970;
  auto year_days = [](int64_t y) { return (y % 4 == 0 && y % 100 != 0) ? 366 : 365; };
  for (; year < 2000; ++year) {
    days -= year_days(year);
    if (days < 0) return static_cast<int32_t>(year / 100 * 100);
  }
  // From 2000 on every century has 24 long years: 36524 days.
  year += days / 36524 * 100;
  days %= 36524;
  for (;; ++year) {
    days -= year_days(year);
    if (days < 0) break;
  }
  const int64_t century = year / 100 * 100;
  return century > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() / 100 * 100
                                                       : static_cast<int32_t>(century);
}

NowSecondsSource SetNowSecondsSource(NowSecondsSource source) {
  return g_now_source.exchange(source != nullptr ? source : &SystemNowSeconds);
}

bool TextToDateTime(std::u16string_view text, TXMLDateTime& out, int64_t now_seconds) {
  if (ParseDateTime(text, out, [now_seconds] { return now_seconds; })) return true;
  StoreDateTime(out, kDateTimeFailure);
  return false;
}

bool TextToDateTime(std::u16string_view text, TXMLDateTime& out) { return ReadDateTime(text, out); }
bool TextToDateTime(std::string_view utf8, TXMLDateTime& out) { return ReadDateTime(utf8, out); }

bool HexToBytes(std::u16string_view text, std::vector<uint8_t>& bytes) { return ReadHex(text, bytes); }
bool HexToBytes(std::string_view utf8, std::vector<uint8_t>& bytes) { return ReadHex(utf8, bytes); }

std::optional<std::vector<uint8_t>> HexToBytes(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  if (!HexToBytes(text, bytes)) return std::nullopt;
  return bytes;
}

void SplitMultiString(std::u16string_view text, char16_t quote_char, char16_t delimiter,
                      std::vector<std::u16string_view>& items) {
  items.clear();
  if (text.empty()) return;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t next = text.find(delimiter, pos);
    std::u16string_view item = text.substr(pos, next == text.npos ? text.npos : next - pos);
    if (!item.empty() && item.front() == quote_char && item.back() == quote_char) {
      item = item.size() == 1 ? std::u16string_view() : item.substr(1, item.size() - 2);
    }
    items.push_back(item);
    if (next == text.npos) break;
    pos = next + 1;
  }
}

std::vector<std::u16string> SplitMultiString(std::u16string_view text, char16_t quote_char,
                                             char16_t delimiter) {
  std::vector<std::u16string_view> views;
  SplitMultiString(text, quote_char, delimiter, views);
  return std::vector<std::u16string>(views.begin(), views.end());
}

std::u16string JoinMultiString(const std::vector<std::u16string>& items, char16_t quote_char,
                               char16_t delimiter) {
  std::u16string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += delimiter;
    text += quote_char;
    text += items[i];
    text += quote_char;
  }
  return text;
}

}  // namespace xmlsettings
