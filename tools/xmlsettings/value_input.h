// Values typed on the command line: type names and the text of a value of each type, read with
// the store's own text rules (value_text.h), so that what set accepts reads back the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "settings/xml_tree.h"

namespace xmlsettings_tool {

// The content of one value, by type: None, Boolean, Integer, Int64, Float, DateTime, String,
// MultiString, Binary.
using ValueContent =
    std::variant<std::monostate, bool, int32_t, int64_t, double, xmlsettings::TXMLDateTime,
                 std::u16string, std::vector<std::u16string>, std::vector<uint8_t>>;

// The type a name names: one of the nine type names in any letter case; std::nullopt otherwise.
std::optional<xmlsettings::TXMLValueType> TypeFromName(std::string_view name);

// The content `text` gives a value of `type`, or std::nullopt when the type does not accept it.
// None takes empty text or "None"; Boolean the store's Boolean words; Integer, Int64 and Float
// decimal numbers; DateTime "D.M.Y[ H:M[:S]]"; MultiString items split at "," (an item between
// quotation marks loses them); Binary two hex digits per byte as the store writes them.
std::optional<ValueContent> ParseContent(xmlsettings::TXMLValueType type, std::u16string_view text);

// Gives `value` the content (and with it the content's type).
void AssignContent(xmlsettings::TXMLValue& value, const ValueContent& content);

}  // namespace xmlsettings_tool
