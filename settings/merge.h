// The merge of a reloaded settings file into a store's tree: what the change monitor does when
// another process has rewritten a watched file.
//
// Every value of the reloaded tree is paired with the owner's value at the same place (the same
// key names from the root down, and the same value name) and copied into it when it differs:
//   - the owner has no value there: it is created, with any keys missing on the way;
//   - the owner's value is Modified (changed in memory since its file was last read): it is
//     left alone, the owner's version wins;
//   - the types differ: copied;
//   - the same type: compared by that type's content: Boolean, Integer and Int64 as numbers;
//     Float as a double (a NaN always differs, 0.0 equals -0.0); DateTime as the whole record;
//     String as the exact text (GetAsText); MultiString as the items, count included (the
//     quote character and the delimiter are not compared); Binary as the bytes; None never
//     differs.
// A copied value gets the reloaded type and content (a MultiString with the default quote
// character and delimiter, not the file's), is marked not Modified (it matches the file now),
// and receives the reloaded metadata: each meta-attribute's text, then each of its attributes
// that the owner's meta-attribute lacks. Metadata that only the owner has stays, and so does
// the block's own text.
//
// Nothing is ever removed: values and keys gone from the file stay, and a key that holds no
// value in the file is not created. Pairing walks both trees by name rather than by "\"-joined
// path, so names that hold "\" or are empty pair with their own counterparts.
#pragma once

#include <string>
#include <vector>

#include "settings/xml_tree.h"

namespace xmlsettings {

// True when the owner's value (null: there is none) must take the reloaded value's content.
bool ReloadedValueDiffers(const TXMLValue* owner, const TXMLValue& reloaded);

// Gives `owner` the reloaded value's type, content and metadata, and marks it not Modified.
// A value of an unknown type changes nothing.
void CopyReloadedValue(TXMLValue& owner, const TXMLValue& reloaded);

// Merges the reloaded tree under `reloaded_root` into the tree under `owner_root` by the rules
// above; returns the number of values copied. `changed`, when given, receives the path
// (TXMLValue::GetPath) of each value copied, in the order of the walk.
int MergeReloadedTree(const TXMLKey& reloaded_root, TXMLKey& owner_root,
                      std::vector<std::u16string>* changed = nullptr);

}  // namespace xmlsettings
