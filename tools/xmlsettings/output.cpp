/*
 * Turns settings keys and values into UTF-8 text, as plain lines or as JSON. The two key writers
 * walk a key's values and sub-keys, build each entry's path by appending its name to the path they
 * were given, and leave the value itself to PlainValueLine or JsonValue. Those two share ValueText
 * for a value's text; only the JSON side escapes, through JsonString.
 */
#include "tools/xmlsettings/output.h"

#include <cmath>
#include <cstdio>

#include "settings/text_helpers.h"
#include "settings/value_text.h"

namespace xmlsettings_tool {

using xmlsettings::TXMLValueType;

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: a byte of a multi-byte UTF-8 character would be
        // negative there and count as a control character. Bytes from 0x80 up pass through
        // unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string ValueText(const xmlsettings::TXMLValue& value) { return xmlsettings::WideToUtf8(value.GetAsText()); }

std::string PlainValueLine(const std::string& path, const xmlsettings::TXMLValue& value) {
  return path + " (" + xmlsettings::WideToUtf8(value.GetTypeName()) + ") = " + ValueText(value);
}

std::string JsonValue(const std::string& path, const xmlsettings::TXMLValue& value) {
  std::string typed;
  switch (value.GetType()) {
    case TXMLValueType::None: typed = "null"; break;
    case TXMLValueType::Boolean: typed = value.GetAsBool() ? "true" : "false"; break;
    case TXMLValueType::Integer:
    case TXMLValueType::Int64: typed = ValueText(value); break;
    case TXMLValueType::Float:
      // JSON has no literal for infinity or NaN, so such a Float goes out as a string.
      typed = std::isfinite(value.GetAsFloat()) ? ValueText(value) : JsonString(ValueText(value));
      break;
    case TXMLValueType::MultiString: {
      typed = "[";
      for (const std::u16string& item : value.GetAsMultiString()) {
        // Longer than the opening bracket means an item is already in: even an empty one adds two
        // quotation marks.
        if (typed.size() > 1) typed += ",";
        typed += JsonString(xmlsettings::WideToUtf8(item));
      }
      typed += "]";
      break;
    }
    default: typed = JsonString(ValueText(value)); break;
  }
  return "{\"path\":" + JsonString(path) + ",\"type\":" + JsonString(xmlsettings::WideToUtf8(value.GetTypeName())) +
         ",\"value\":" + typed + "}";
}

// Names are appended as they are, so `key_path` must already end in a backslash: "\Paths\" and
// "Temp" give "\Paths\Temp".
void WritePlainKey(std::ostream& out, const xmlsettings::TXMLKey& key, const std::string& key_path,
                   bool recursive) {
  for (const auto& [name, value] : key.Values()) {
    out << PlainValueLine(key_path + xmlsettings::WideToUtf8(name), *value) << "\n";
  }
  for (const auto& [name, sub_key] : key.Keys()) {
    const std::string path = key_path + xmlsettings::WideToUtf8(name) + "\\";
    out << path << "\n";
    if (recursive) WritePlainKey(out, *sub_key, path, true);
  }
}

void WriteJsonKey(std::ostream& out, const xmlsettings::TXMLKey& key, const std::string& key_path,
                  bool recursive) {
  out << "{\"path\":" << JsonString(key_path) << ",\"keys\":[";
  bool first = true;
  for (const auto& [name, sub_key] : key.Keys()) {
    if (!first) out << ",";
    first = false;
    const std::string path = key_path + xmlsettings::WideToUtf8(name) + "\\";
    if (recursive) {
      WriteJsonKey(out, *sub_key, path, true);
    } else {
      // Leaving out "keys" and "values" lets a reader tell a key that was not listed from an empty
      // one, which has both arrays.
      out << "{\"path\":" << JsonString(path) << "}";
    }
  }
  out << "],\"values\":[";
  first = true;
  for (const auto& [name, value] : key.Values()) {
    if (!first) out << ",";
    first = false;
    out << JsonValue(key_path + xmlsettings::WideToUtf8(name), *value);
  }
  out << "]}";
}

}  // namespace xmlsettings_tool
