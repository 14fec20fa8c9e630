/*
 * Removes an entry by emptying the key into a temporary one and putting the rest back. RemoveEntry
 * drives this; CopyValueInto rebuilds each kept value through AddCopy, which handles type and
 * content, and then adds the metadata and the Modified flag. Entries put back are new objects, so
 * pointers taken from the key earlier must not be used afterwards.
 */
#include "tools/xmlsettings/tree_edit.h"

#include <memory>
#include <string>

namespace xmlsettings_tool {

using xmlsettings::TXMLKey;
using xmlsettings::TXMLValue;
using xmlsettings::TXMLValueType;

namespace {

TXMLValue* AddCopy(TXMLKey& key, const TXMLValue& value) {
  const std::u16string_view name = value.Name();
  switch (value.GetType()) {
    case TXMLValueType::None: return key.AddValue(name);
    case TXMLValueType::Boolean: return key.AddValue(name, value.GetAsBool());
    case TXMLValueType::Integer: return key.AddValue(name, value.GetAsInteger());
    case TXMLValueType::Int64: return key.AddValue(name, value.GetAsInt64());
    case TXMLValueType::Float: return key.AddValue(name, value.GetAsFloat());
    case TXMLValueType::DateTime: {
      xmlsettings::TXMLDateTime date;
      value.GetAsDateTime(&date);
      return key.AddValue(name, date);
    }
    case TXMLValueType::String: return key.AddValue(name, value.StringData());
    case TXMLValueType::MultiString:
      return key.AddValue(name, value.Items(), value.QuoteChar(), value.Delimiter());
    case TXMLValueType::Binary: return key.AddValue(name, value.BinaryData());
  }
  return nullptr;
}

}  // namespace

void CopyValueInto(TXMLKey& key, const TXMLValue& value) {
  TXMLValue* copy = AddCopy(key, value);
  if (copy == nullptr) return;
  const xmlsettings::TXMLMetadata& from = value.GetMetadata();
  xmlsettings::TXMLMetadata& to = copy->GetMetadata();
  to.SetText(from.Text());
  for (const auto& [meta_name, meta] : from.MetaAttributes()) {
    to.SetMetaAttributeText(meta_name, meta->Text());
    for (const auto& [attribute_name, text] : meta->Attributes()) {
      to.AddMetaAttributeValue(meta_name, attribute_name, text);
    }
  }
  // Set last, so that no change made to the copy above can alter the flag it ends up with.
  copy->SetModified(value.Modified());
}

void RemoveEntry(TXMLKey& key, std::u16string_view name, bool is_key) {
  TXMLKey held(u"held");
  held.MoveEntriesFrom(key);
  for (const auto& [key_name, sub_key] : held.Keys()) {
    // What is skipped stays in `held` and goes with it on return. The kind must match as well as
    // the name, so removing the value "Temp" leaves a sub-key "Temp" in place.
    if (is_key && key_name == name) continue;
    key.AddKey(key_name)->MoveEntriesFrom(*sub_key);
  }
  for (const auto& [value_name, value] : held.Values()) {
    if (!is_key && value_name == name) continue;
    CopyValueInto(key, *value);
  }
}

}  // namespace xmlsettings_tool
