/*
 * Turns a type name and a text into the content of a value. TypeFromName finds the type,
 * ParseContent reads the text by that type's rules into a variant, and AssignContent stores the
 * variant in a value. A refused text shows as an empty optional before any value is touched, since
 * only AssignContent writes to one.
 */
#include "tools/xmlsettings/value_input.h"

#include <cstddef>

#include "settings/text_helpers.h"
#include "settings/value_text.h"

namespace xmlsettings_tool {

using xmlsettings::TXMLValueType;

std::optional<TXMLValueType> TypeFromName(std::string_view name) {
  auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  };
  for (uint32_t code = 1; code <= 9; ++code) {
    const auto type = static_cast<TXMLValueType>(code);
    // Names are compared with the store's own, both lowered for A to Z only, so "INTEGER" and
    // "integer" name the same type.
    if (lower(xmlsettings::WideToUtf8(xmlsettings::TypeName(type))) == lower(name)) return type;
  }
  return std::nullopt;
}

std::optional<ValueContent> ParseContent(TXMLValueType type, std::u16string_view text) {
  switch (type) {
    case TXMLValueType::None:
      // Empty text, or the text a None value reads as.
      if (!text.empty() && text != u"None") return std::nullopt;
      return ValueContent(std::monostate{});
    case TXMLValueType::Boolean:
      if (auto flag = xmlsettings::TextToBool(text)) return ValueContent(*flag);
      return std::nullopt;
    case TXMLValueType::Integer: {
      int32_t number = 0;
      // Success comes from the returned bool; `number` cannot show it, as 0 is also a valid input.
      if (!xmlsettings::TextToInt(text, number, 0)) return std::nullopt;
      return ValueContent(number);
    }
    case TXMLValueType::Int64: {
      int64_t number = 0;
      if (!xmlsettings::TextToInt64(text, number, 0)) return std::nullopt;
      return ValueContent(number);
    }
    case TXMLValueType::Float: {
      double number = 0;
      if (!xmlsettings::TextToFloat(text, number, 0)) return std::nullopt;
      return ValueContent(number);
    }
    case TXMLValueType::DateTime: {
      xmlsettings::TXMLDateTime date;
      if (!xmlsettings::TextToDateTime(text, date)) return std::nullopt;
      return ValueContent(date);
    }
    case TXMLValueType::String:
      return ValueContent(std::u16string(text));
    case TXMLValueType::MultiString:
      // AssignContent stores the items with this same pair of characters, so the two calls must
      // change together.
      return ValueContent(xmlsettings::SplitMultiString(text, xmlsettings::kDefaultQuoteChar,
                                                        xmlsettings::kDefaultDelimiter));
    case TXMLValueType::Binary:
      if (auto bytes = xmlsettings::HexToBytes(text)) return ValueContent(std::move(*bytes));
      return std::nullopt;
  }
  return std::nullopt;
}

void AssignContent(xmlsettings::TXMLValue& value, const ValueContent& content) {
  // The cases are positions in ValueContent's list of types: the text 42 read as Integer is held
  // as int32_t, index 2, and goes to SetInteger. If that list is reordered without these numbers,
  // std::get throws std::bad_variant_access.
  switch (content.index()) {
    case 0: value.SetNone(); break;
    case 1: value.SetBool(std::get<bool>(content)); break;
    case 2: value.SetInteger(std::get<int32_t>(content)); break;
    case 3: value.SetInt64(std::get<int64_t>(content)); break;
    case 4: value.SetFloat(std::get<double>(content)); break;
    case 5: value.SetDateTime(std::get<xmlsettings::TXMLDateTime>(content)); break;
    case 6: value.SetString(std::get<std::u16string>(content)); break;
    case 7:
      value.SetMultiString(std::get<std::vector<std::u16string>>(content),
                           xmlsettings::kDefaultQuoteChar, xmlsettings::kDefaultDelimiter);
      break;
    case 8: value.SetBinary(std::get<std::vector<uint8_t>>(content)); break;
    // A variant left valueless by an exception has an index outside 0 to 8; `value` then stays as
    // it was.
    default: break;
  }
}

}  // namespace xmlsettings_tool
