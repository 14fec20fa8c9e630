// The merge of a reloaded settings file into a store's tree.
#include "settings/merge.h"

#include <string>
#include <vector>

namespace xmlsettings {
namespace {

// The owner's key at the place of a reloaded key, found when it exists and created only when a
// value has to go into it (so a key without values in the file is never created).
class OwnerKey {
 public:
  explicit OwnerKey(TXMLKey& root) : key_(&root) {}
  // The lookup happens once, here; a missing parent makes this key missing too. The parent and the
  // text behind `name` are only referred to, so both must outlive this object.
  OwnerKey(OwnerKey& parent, std::u16string_view name)
      : key_(parent.key_ ? parent.key_->FindKey(name) : nullptr), parent_(&parent), name_(name) {}

  TXMLKey* Find() const { return key_; }
  // Creates missing keys from the top down: each level first asks its parent, and the recursion
  // ends at the root, whose `key_` is set from the start. With neither A nor A\B present, a call
  // for B adds A, then B, and each level remembers its key for later calls.
  TXMLKey& FindOrCreate() {
    if (!key_) {
      TXMLKey& parent = parent_->FindOrCreate();
      key_ = parent.FindKey(name_);
      if (!key_) key_ = parent.AddKey(name_);
    }
    return *key_;
  }

 private:
  TXMLKey* key_;
  OwnerKey* parent_ = nullptr;
  std::u16string_view name_;
};

// A type outside the range None to Binary makes MergeKey skip the value.
bool IsKnownType(TXMLValueType type) {
  return type >= TXMLValueType::None && type <= TXMLValueType::Binary;
}

// Reads both values through the reloaded type, so the types must already be equal;
// ReloadedValueDiffers checks that first.
bool SameContent(const TXMLValue& owner, const TXMLValue& reloaded) {
  switch (reloaded.GetType()) {
    case TXMLValueType::Boolean:
      return owner.GetAsBool() == reloaded.GetAsBool();
    case TXMLValueType::Integer:
      return owner.GetAsInteger() == reloaded.GetAsInteger();
    case TXMLValueType::Int64:
      return owner.GetAsInt64() == reloaded.GetAsInt64();
    case TXMLValueType::Float:
      return owner.GetAsFloat() == reloaded.GetAsFloat();  // NaN: never equal
    case TXMLValueType::DateTime: {
      TXMLDateTime mine, theirs;
      owner.GetAsDateTime(&mine);
      reloaded.GetAsDateTime(&theirs);
      return mine == theirs;
    }
    case TXMLValueType::String:
      return owner.GetAsText() == reloaded.GetAsText();
    case TXMLValueType::MultiString:
      return owner.GetAsMultiString() == reloaded.GetAsMultiString();
    case TXMLValueType::Binary:
      return owner.GetRawBytes() == reloaded.GetRawBytes();
    default:  // None and unknown types carry nothing to compare
      return true;
  }
}

void CopyMetadata(TXMLMetadata& owner, const TXMLMetadata& reloaded) {
  for (const auto& [name, meta] : reloaded.MetaAttributes()) {
    owner.SetMetaAttributeText(name, std::u16string(meta->Text()));
    for (const auto& [attribute, text] : meta->Attributes()) {
      owner.AddMetaAttributeValue(name, attribute, text);
    }
  }
}

// Depth first: a key's own values come before those of its subkeys, which fixes the order of
// `changed`.
int MergeKey(const TXMLKey& reloaded, OwnerKey& owner, std::vector<std::u16string>* changed) {
  int copied = 0;
  for (const auto& [name, value] : reloaded.Values()) {
    // Must precede the creation below: CopyReloadedValue does nothing for an unknown type, so an
    // empty new value would be left behind and counted.
    if (!IsKnownType(value->GetType())) continue;
    // Find() is asked again for each value because an earlier one in this loop may have created
    // the key.
    TXMLValue* mine = owner.Find() ? owner.Find()->FindValue(name) : nullptr;
    if (!ReloadedValueDiffers(mine, *value)) continue;
    if (!mine) mine = owner.FindOrCreate().AddValue(name);
    CopyReloadedValue(*mine, *value);
    if (changed != nullptr) changed->push_back(mine->GetPath());
    ++copied;
  }
  for (const auto& [name, key] : reloaded.Keys()) {
    OwnerKey sub(owner, name);
    copied += MergeKey(*key, sub, changed);
  }
  return copied;
}

}  // namespace

bool ReloadedValueDiffers(const TXMLValue* owner, const TXMLValue& reloaded) {
  if (!owner) return true;
  // Tested before the types, so a value changed in memory wins even when the file gives it another
  // type.
  if (owner->Modified()) return false;
  if (owner->GetType() != reloaded.GetType()) return true;
  // Metadata is not compared: a change in the file to metadata alone copies nothing.
  return !SameContent(*owner, reloaded);
}

void CopyReloadedValue(TXMLValue& owner, const TXMLValue& reloaded) {
  switch (reloaded.GetType()) {
    case TXMLValueType::None:
      owner.SetNone();
      break;
    case TXMLValueType::Boolean:
      owner.SetBool(reloaded.GetAsBool());
      break;
    case TXMLValueType::Integer:
      owner.SetInteger(reloaded.GetAsInteger());
      break;
    case TXMLValueType::Int64:
      owner.SetInt64(reloaded.GetAsInt64());
      break;
    case TXMLValueType::Float:
      owner.SetFloat(reloaded.GetAsFloat());
      break;
    case TXMLValueType::DateTime: {
      TXMLDateTime date;
      reloaded.GetAsDateTime(&date);
      owner.SetDateTime(date);
      break;
    }
    case TXMLValueType::String:
      owner.SetString(reloaded.GetAsText());
      break;
    case TXMLValueType::MultiString:
      owner.SetMultiString(reloaded.GetAsMultiString(), kDefaultQuoteChar, kDefaultDelimiter);
      break;
    case TXMLValueType::Binary:
      owner.SetBinary(reloaded.GetRawBytes());
      break;
    default:
      // Leaves the function, not just the switch, so the Modified flag and the metadata stay
      // untouched too.
      return;
  }
  // Comes after the setters so that the flag ends up clear whatever they do to it; left set, it
  // would make the next merge pass this value over.
  owner.SetModified(false);
  // A value gets a metadata block only when there is something to put in it.
  if (!reloaded.GetMetadata().MetaAttributes().empty()) CopyMetadata(owner.GetMetadata(), reloaded.GetMetadata());
}

int MergeReloadedTree(const TXMLKey& reloaded_root, TXMLKey& owner_root,
                      std::vector<std::u16string>* changed) {
  // The root wraps an existing key, which gives FindOrCreate its end point.
  OwnerKey root(owner_root);
  return MergeKey(reloaded_root, root, changed);
}

}  // namespace xmlsettings
