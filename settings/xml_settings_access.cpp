// TXMLSettings: removing values and keys, typed reads with a default, and the change callback.
#include <optional>
#include <string_view>

#include "settings/change_monitor.h"
#include "settings/text_helpers.h"
#include "settings/value_text.h"
#include "settings/xml_settings.h"

namespace xmlsettings {
namespace {

// Removes single entries from the settings tree, reads values as a requested type with a fallback,
// and registers the change callback. Removal walks to the key that holds the last name of the path
// and asks that key to drop the entry. A typed read finds the value, takes its content directly
// when the stored type matches, and otherwise parses its text or falls back to the default. The
// removals and reads take the tree lock before touching a node and hold it until their result is
// made, because they work through raw pointers into the tree.
constexpr char16_t kSeparator = u'\\';

// The key holding the last name of `path`, and that name; std::nullopt when the path holds an
// empty name or is the root itself. The keys on the way must exist.
struct PathEnd {
  // Points into the tree, so it is used only while the caller still holds the lock.
  TXMLKey* parent;
  // An owned copy, since RemoveValue passes a temporary path that is gone once the FindPathEnd
  // statement ends.
  std::u16string name;
};

// Needs a path that starts with the separator, as MakeAbsolutePath gives. For "\A\B\Size" the loop
// steps into A, then B, and finds no further separator at Size, so it returns key B with the name
// Size.
std::optional<PathEnd> FindPathEnd(TXMLKey& root, std::u16string_view absolute) {
  absolute.remove_prefix(1);  // the leading separator
  TXMLKey* key = &root;
  for (;;) {
    const std::size_t end = absolute.find(kSeparator);
    // Without a separator `end` is npos, and substr then takes the whole rest as the last name.
    const std::u16string_view name = absolute.substr(0, end);
    if (name.empty()) return std::nullopt;
    if (end == std::u16string_view::npos) return PathEnd{key, std::u16string(name)};
    key = key->FindKey(name);
    if (key == nullptr) return std::nullopt;
    // A path that ends in a separator leaves an empty view here, so the next round finds an empty
    // name and gives nullopt.
    absolute.remove_prefix(end + 1);
  }
}

}  // namespace

// ---- Removing ----

bool TXMLSettings::RemoveValue(const std::u16string& path) {
  auto lock = LockTree();
  const auto end = FindPathEnd(*Root_, MakeAbsolutePath(path));
  return end && end->parent->RemoveValue(end->name);
}

bool TXMLSettings::RemoveValue(const std::string& path_utf8) { return RemoveValue(Utf8ToWide(path_utf8)); }

bool TXMLSettings::RemoveKey(const std::u16string& path) {
  auto lock = LockTree();
  std::u16string absolute = MakeAbsolutePath(path);
  // Only one separator is dropped: "\A\B\" becomes "\A\B", while "\A\\" becomes "\A\" and still
  // fails on its empty name. The size test keeps "\" whole for FindPathEnd, which removes the
  // leading character unconditionally and then refuses the root.
  if (absolute.size() > 1 && absolute.back() == kSeparator) absolute.pop_back();  // "A\B\" names a key too
  const auto end = FindPathEnd(*Root_, absolute);
  return end && end->parent->RemoveKey(end->name);
}

bool TXMLSettings::RemoveKey(const std::string& path_utf8) { return RemoveKey(Utf8ToWide(path_utf8)); }

// ---- Typed values with a default ----

bool TXMLSettings::GetBool(const std::u16string& path, bool def) {
  auto lock = LockTree();
  const TXMLValue* value = FindValueByPath(path);
  if (value == nullptr) return def;
  if (value->GetType() == TXMLValueType::Boolean) return value->GetAsBool();
  return TextToBool(value->GetAsText()).value_or(def);
}

int32_t TXMLSettings::GetInteger(const std::u16string& path, int32_t def) {
  auto lock = LockTree();
  const TXMLValue* value = FindValueByPath(path);
  if (value == nullptr) return def;
  if (value->GetType() == TXMLValueType::Integer) return value->GetAsInteger();
  int32_t number = def;
  // An Int64 value takes this route too, so TextToInt decides whether its digits count as an
  // Integer.
  return TextToInt(value->GetAsText(), number, def) ? number : def;
}

int64_t TXMLSettings::GetInt64(const std::u16string& path, int64_t def) {
  auto lock = LockTree();
  const TXMLValue* value = FindValueByPath(path);
  if (value == nullptr) return def;
  if (value->GetType() == TXMLValueType::Int64) return value->GetAsInt64();
  int64_t number = def;
  return TextToInt64(value->GetAsText(), number, def) ? number : def;
}

double TXMLSettings::GetFloat(const std::u16string& path, double def) {
  auto lock = LockTree();
  const TXMLValue* value = FindValueByPath(path);
  if (value == nullptr) return def;
  if (value->GetType() == TXMLValueType::Float) return value->GetAsFloat();
  double number = def;
  return TextToFloat(value->GetAsText(), number, def) ? number : def;
}

TXMLDateTime TXMLSettings::GetDateTime(const std::u16string& path, const TXMLDateTime& def) {
  auto lock = LockTree();
  const TXMLValue* value = FindValueByPath(path);
  if (value == nullptr) return def;
  TXMLDateTime date;
  if (value->GetType() == TXMLValueType::DateTime) {
    value->GetAsDateTime(&date);
    return date;
  }
  // On failure `def` is returned rather than `date`, whatever the parser left in it.
  return TextToDateTime(value->GetAsText(), date) ? date : def;
}

std::vector<uint8_t> TXMLSettings::GetBinary(const std::u16string& path, const std::vector<uint8_t>& def) {
  auto lock = LockTree();
  const TXMLValue* value = FindValueByPath(path);
  if (value == nullptr || value->GetType() != TXMLValueType::Binary) return def;
  const std::span<const uint8_t> bytes = value->BinaryData();
  // The span does not own the bytes, so they are copied while the lock still keeps a merge from
  // changing the value.
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<std::u16string> TXMLSettings::GetMultiString(const std::u16string& path,
                                                         const std::vector<std::u16string>& def) {
  auto lock = LockTree();
  const TXMLValue* value = FindValueByPath(path);
  // A String gives `def` here; its text is not split into items.
  if (value == nullptr || value->GetType() != TXMLValueType::MultiString) return def;
  return value->GetAsMultiString();
}

bool TXMLSettings::GetBool(const std::string& path_utf8, bool def) { return GetBool(Utf8ToWide(path_utf8), def); }
int32_t TXMLSettings::GetInteger(const std::string& path_utf8, int32_t def) {
  return GetInteger(Utf8ToWide(path_utf8), def);
}
int64_t TXMLSettings::GetInt64(const std::string& path_utf8, int64_t def) {
  return GetInt64(Utf8ToWide(path_utf8), def);
}
double TXMLSettings::GetFloat(const std::string& path_utf8, double def) {
  return GetFloat(Utf8ToWide(path_utf8), def);
}
TXMLDateTime TXMLSettings::GetDateTime(const std::string& path_utf8, const TXMLDateTime& def) {
  return GetDateTime(Utf8ToWide(path_utf8), def);
}
std::vector<uint8_t> TXMLSettings::GetBinary(const std::string& path_utf8, const std::vector<uint8_t>& def) {
  return GetBinary(Utf8ToWide(path_utf8), def);
}
std::vector<std::u16string> TXMLSettings::GetMultiString(const std::string& path_utf8,
                                                         const std::vector<std::u16string>& def) {
  return GetMultiString(Utf8ToWide(path_utf8), def);
}

// ---- Change callback ----

bool TXMLSettings::SetChangeCallback(ChangeCallback callback) {
  if (!Monitor_) return false;
  // The qualification is required: inside the class the plain name finds this one-argument member,
  // which hides the namespace function.
  xmlsettings::SetChangeCallback(this, std::move(callback));
  return true;
}

}  // namespace xmlsettings
