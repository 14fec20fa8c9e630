// How the command prints keys and values: plain lines for people, JSON for scripts.
//
// Plain: a value is "PATH (TYPE) = TEXT", a key is its path ending in "\" ("\Paths\"), the root
// "\". TEXT is the value's text as the store gives it.
// JSON: a value is {"path":..,"type":..,"value":..} with the value typed: null (None), true or
// false, a number (Integer, Int64, finite Float), an array of strings (MultiString), otherwise
// a string (DateTime and Float as their text, Binary as hex). A key is {"path":..} and, when its
// content is listed, "keys" and "values" arrays.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "settings/xml_tree.h"

namespace xmlsettings_tool {

// A JSON string literal of UTF-8 text.
std::string JsonString(std::string_view text);

// The value's text in UTF-8.
std::string ValueText(const xmlsettings::TXMLValue& value);
// "PATH (TYPE) = TEXT", without a line end.
std::string PlainValueLine(const std::string& path, const xmlsettings::TXMLValue& value);
// The JSON object of a value.
std::string JsonValue(const std::string& path, const xmlsettings::TXMLValue& value);

// The content of `key`, whose path is `key_path` (ending in "\"): its values, then each sub-key
// followed, when `recursive`, by its own content. Plain writes one line per entry; JSON writes
// the key's object (without a line end).
void WritePlainKey(std::ostream& out, const xmlsettings::TXMLKey& key, const std::string& key_path,
                   bool recursive);
void WriteJsonKey(std::ostream& out, const xmlsettings::TXMLKey& key, const std::string& key_path,
                  bool recursive);

}  // namespace xmlsettings_tool
