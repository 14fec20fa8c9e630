// Removing one entry from a settings tree. The tree classes can add and replace entries but not
// remove one, so the key's entries are moved out and everything but the removed entry is put
// back: sub-keys by moving their content into a new key of the same name, values by copying.
#pragma once

#include <string_view>

#include "settings/xml_tree.h"

namespace xmlsettings_tool {

// Copies a value (type, content, metadata, Modified flag) into `key` under the same name,
// replacing any value of that name there; a value of an unknown type is not copied.
void CopyValueInto(xmlsettings::TXMLKey& key, const xmlsettings::TXMLValue& value);

// Removes the value `name` (or, with `is_key`, the sub-key `name` and all it holds) from `key`;
// every other entry keeps its name, content and metadata.
void RemoveEntry(xmlsettings::TXMLKey& key, std::u16string_view name, bool is_key);

}  // namespace xmlsettings_tool
