// TXMLValue's conversions: its text forms, its content as another type, and its raw bytes.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "settings/value_text.h"
#include "settings/xml_tree.h"

namespace xmlsettings {

namespace {

// Truncates toward 0 to 64 bits. NaN gives 0 and numbers beyond the 64-bit range saturate,
// where a plain cast would be undefined.
int64_t TruncateToInt64(double number) {
  // NaN compares false with both bounds below, so it needs its own test before the cast is
  // reached.
  if (std::isnan(number)) return 0;
  // 2^63 is exact as a double while the largest int64_t is not, hence the test with >= against
  // 2^63 itself. -2^63 does fit, so only numbers below it saturate.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (number >= kTwoTo63) return std::numeric_limits<int64_t>::max();
  if (number < -kTwoTo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(number);
}

// Going through unsigned drops the high half by modular arithmetic: 4294967297 (2^32 + 1) gives 1,
// and 3000000000 gives -1294967296.
int32_t Low32Bits(int64_t number) { return static_cast<int32_t>(static_cast<uint32_t>(number)); }

// The text up to its first code unit 0.
std::u16string_view CutAtNul(std::u16string_view text) { return text.substr(0, text.find(u'\0')); }

// Shifting puts the lowest byte first whatever the byte order of the machine: 0x01020304 with a
// count of 4 is appended as 04 03 02 01.
void AppendLittleEndian(std::vector<uint8_t>& out, uint64_t bits, int byte_count) {
  for (int i = 0; i < byte_count; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// A text that is neither a true word nor a false word gives nullopt, which compares unequal here
// and so counts as false.
bool IsTrueWord(std::u16string_view text) { return TextToBool(text) == std::optional<bool>(true); }

// As JoinMultiString, from the items where they lie.
std::u16string JoinItems(const XMLItemList& items, char16_t quote_char, char16_t delimiter) {
  std::u16string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Delimiter and quote character are added even when they are 0, so the result can hold code
    // units 0; GetAsText is the form that leaves them out.
    if (i > 0) text += delimiter;
    text += quote_char;
    text += items[i];
    text += quote_char;
  }
  return text;
}

}  // namespace

std::u16string TXMLValue::GetTypeName() const { return TypeName(Type_); }

bool TXMLValue::GetAsBool() const {
  switch (Type_) {
    case TXMLValueType::Boolean: return Boolean_;
    case TXMLValueType::Integer: return Integer_ != 0;
    case TXMLValueType::Int64: return Int64_ != 0;
    // NaN differs from 0.0 and so counts as true; -0.0 counts as false.
    case TXMLValueType::Float: return Float_ != 0.0;
    case TXMLValueType::String: return IsTrueWord(StringData());
    case TXMLValueType::Binary: return ContentSize_ != 0;
    default: return false;
  }
}

int32_t TXMLValue::GetAsInteger() const {
  switch (Type_) {
    case TXMLValueType::Boolean: return Boolean_ ? 1 : 0;
    case TXMLValueType::Integer: return Integer_;
    case TXMLValueType::Int64: return Low32Bits(Int64_);
    // Truncated and saturated to 64 bits first, then cut to 32: -2.7 gives -2, while 1e300
    // saturates to the largest int64_t, whose low half is -1.
    case TXMLValueType::Float: return Low32Bits(TruncateToInt64(Float_));
    case TXMLValueType::String: {
      int32_t number = 0;
      // The whole text must be a number that fits, apart from spaces around it: " 12 " gives 12,
      // while "12x" and "2147483648" give the fallback -1.
      TextToInt(StringData(), number, -1);
      return number;
    }
    case TXMLValueType::Binary: return -1;
    default: return 0;
  }
}

int64_t TXMLValue::GetAsInt64() const {
  switch (Type_) {
    case TXMLValueType::Boolean: return Boolean_ ? 1 : 0;
    case TXMLValueType::Integer: return Integer_;
    case TXMLValueType::Int64: return Int64_;
    // Takes the 32-bit route, so a Float gives the same number here as in GetAsInteger.
    case TXMLValueType::Float: return GetAsInteger();
    case TXMLValueType::String: {
      int64_t number = 0;
      TextToInt64(StringData(), number, -1);
      return number;
    }
    case TXMLValueType::Binary: return -1;
    default: return 0;
  }
}

double TXMLValue::GetAsFloat() const {
  switch (Type_) {
    case TXMLValueType::Boolean: return Boolean_ ? 1.0 : 0.0;
    case TXMLValueType::Integer: return Integer_;
    case TXMLValueType::Int64: return static_cast<double>(Int64_);
    case TXMLValueType::Float: return Float_;
    case TXMLValueType::String: {
      double number = 0.0;
      // Unreadable text gives 0.0 here, not the -1 of the integer forms.
      TextToFloat(StringData(), number, 0.0);
      return number;
    }
    case TXMLValueType::Binary: return -1.0;
    default: return 0.0;
  }
}

void TXMLValue::GetAsDateTime(TXMLDateTime* date) const {
  if (date == nullptr) return;
  // Cleared first, so that the types without a case below leave zeros and not the caller's old
  // values.
  date->Second = date->Minute = date->Hour = date->Day = date->Month = date->Year = 0;
  switch (Type_) {
    // A number is taken as the year alone: 2024 sets Year to 2024 and leaves the other fields 0.
    case TXMLValueType::Integer: date->Year = Integer_; break;
    case TXMLValueType::Int64: date->Year = Low32Bits(Int64_); break;
    case TXMLValueType::Float: date->Year = Low32Bits(TruncateToInt64(Float_)); break;
    case TXMLValueType::DateTime:
      date->Second = DateTime_->Second;
      date->Minute = DateTime_->Minute;
      date->Hour = DateTime_->Hour;
      date->Day = DateTime_->Day;
      date->Month = DateTime_->Month;
      date->Year = DateTime_->Year;
      break;
    // Text that cannot be read as a date gives 1.1.1900, not the zeros set above.
    case TXMLValueType::String: TextToDateTime(StringData(), *date); break;
    default: break;
  }
}

std::vector<std::u16string> TXMLValue::GetAsMultiString() const {
  switch (Type_) {
    case TXMLValueType::None:
    case TXMLValueType::Boolean:
    case TXMLValueType::Integer:
    case TXMLValueType::Int64:
    case TXMLValueType::Float:
    case TXMLValueType::DateTime: return {GetAsString()};
    case TXMLValueType::String: return {std::u16string(StringData())};
    case TXMLValueType::MultiString: return Items().ToVector();
    // Binary lands here and gives no items, although GetAsString has a hex form for it.
    default: return {};
  }
}

std::u16string TXMLValue::GetAsString() const {
  switch (Type_) {
    case TXMLValueType::None: return u"None";
    case TXMLValueType::Boolean: return Boolean_ ? u"true" : u"false";
    case TXMLValueType::Integer: return IntToText(Integer_);
    case TXMLValueType::Int64: return Int64ToText(Int64_);
    // Ten significant digits are kept, so 3.14159265358979 becomes "3.141592654" and does not read
    // back as the same number.
    case TXMLValueType::Float: return FloatToText(Float_);
    case TXMLValueType::DateTime: return DateTimeToText(StoredDate());
    case TXMLValueType::String: return std::u16string(StringData());
    case TXMLValueType::MultiString: return JoinItems(Items(), QuoteChar_, Delimiter_);
    // The low half of each byte comes first: 0x1F is written "f1", the order HexToBytes expects.
    case TXMLValueType::Binary: return BytesToHex(BinaryData());
    default: return {};
  }
}

std::u16string TXMLValue::GetAsText() const {
  switch (Type_) {
    case TXMLValueType::String: return std::u16string(CutAtNul(StringData()));
    case TXMLValueType::MultiString: {
      std::u16string text;
      const XMLItemList items = Items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0 && Delimiter_ != 0) text += Delimiter_;
        if (QuoteChar_ != 0) text += QuoteChar_;
        // Each item is cut on its own, so a code unit 0 inside one item does not hide the items
        // after it.
        text += CutAtNul(items[i]);
        if (QuoteChar_ != 0) text += QuoteChar_;
      }
      return text;
    }
    default: return GetAsString();  // the other forms hold no code unit 0
  }
}

std::vector<uint8_t> TXMLValue::GetRawBytes() const {
  std::vector<uint8_t> raw;
  switch (Type_) {
    case TXMLValueType::None: raw.push_back(0); break;
    case TXMLValueType::Boolean: raw.push_back(Boolean_ ? 1 : 0); break;
    case TXMLValueType::Integer: AppendLittleEndian(raw, static_cast<uint32_t>(Integer_), 4); break;
    case TXMLValueType::Int64: AppendLittleEndian(raw, static_cast<uint64_t>(Int64_), 8); break;
    case TXMLValueType::Float: AppendLittleEndian(raw, std::bit_cast<uint64_t>(Float_), 8); break;
    case TXMLValueType::DateTime:
      // Nine 32-bit fields, 36 bytes in all; the last three are constant zeros.
      for (int32_t field : {DateTime_->Second, DateTime_->Minute, DateTime_->Hour, DateTime_->Day,
                            DateTime_->Month, DateTime_->Year, 0, 0, 0}) {
        AppendLittleEndian(raw, static_cast<uint32_t>(field), 4);
      }
      break;
    case TXMLValueType::String:
      raw.reserve(ContentSize_);
      // Only the low byte of each code unit is kept, U+0416 becoming 0x16, and no terminating 0 is
      // added.
      for (char16_t c : StringData()) raw.push_back(static_cast<uint8_t>(c));
      break;
    case TXMLValueType::MultiString:
      // Each item ends with a 0 and one more 0 closes the list: "a" and "bc" give 61 00 62 63 00
      // 00, and an empty list gives a single 0.
      for (std::u16string_view item : Items()) {
        for (char16_t c : item) raw.push_back(static_cast<uint8_t>(c));
        raw.push_back(0);
      }
      raw.push_back(0);
      break;
    case TXMLValueType::Binary: raw.assign(BinaryData().begin(), BinaryData().end()); break;
    default: break;
  }
  return raw;
}

// The buffer must have room for everything GetRawBytes returns, such as 36 bytes for a DateTime;
// size is purely an output.
void TXMLValue::GetRawData(uint8_t* buffer, int32_t& size) const {
  if (buffer == nullptr) {
    // -1 tells a null buffer from empty content, which gives 0.
    size = -1;
    return;
  }
  if (!IsKnownType(Type_)) return;  // size stays as it was
  const std::vector<uint8_t> raw = GetRawBytes();
  // An empty vector's data() may be null, which memcpy does not allow even for a length of 0.
  if (!raw.empty()) std::memcpy(buffer, raw.data(), raw.size());
  size = static_cast<int32_t>(raw.size());
}

}  // namespace xmlsettings
