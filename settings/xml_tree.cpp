// The settings tree: keys, values, metadata blocks and meta-attributes.
#include "settings/xml_tree.h"

#include <iterator>
#include <utility>

namespace xmlsettings {

namespace {

// The entry at `index` in name order, or end() when out of range. Walks from the start.
template <class Map>
auto EntryAt(Map& map, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= map.size()) return map.end();
  return std::next(map.begin(), index);
}

template <class Map>
int CountOf(const Map& map) {
  return static_cast<int>(map.size());
}

}  // namespace

// ---- TXMLMetaAttribute ----

int TXMLMetaAttribute::AddAttribute(std::u16string_view name, std::u16string_view text) {
  auto [it, inserted] = Attributes_.try_emplace(std::u16string(name), text);
  if (!inserted) return -1;
  return CountOf(Attributes_) - 1;
}

std::u16string TXMLMetaAttribute::GetAttributeName(int index) const {
  auto it = EntryAt(Attributes_, index);
  return it == Attributes_.end() ? std::u16string() : it->first;
}

std::u16string TXMLMetaAttribute::GetAttributeValue(int index) const {
  auto it = EntryAt(Attributes_, index);
  return it == Attributes_.end() ? std::u16string() : it->second;
}

int TXMLMetaAttribute::GetAttributeCount() const { return CountOf(Attributes_); }

// ---- TXMLMetadata ----

TXMLMetadata::~TXMLMetadata() = default;

TXMLMetaAttribute* TXMLMetadata::FindOrCreate(std::u16string_view name) {
  auto it = MetaAttributes_.find(name);
  if (it == MetaAttributes_.end()) {
    it = MetaAttributes_.emplace(std::u16string(name), std::make_unique<TXMLMetaAttribute>()).first;
  }
  return it->second.get();
}

TXMLMetaAttribute* TXMLMetadata::SetMetaAttributeText(std::u16string_view name, std::u16string text) {
  TXMLMetaAttribute* attribute = FindOrCreate(name);
  attribute->SetText(std::move(text));
  return attribute;
}

TXMLMetaAttribute* TXMLMetadata::AddMetaAttributeValue(std::u16string_view name,
                                                       std::u16string_view attr_name,
                                                       std::u16string_view attr_text) {
  TXMLMetaAttribute* attribute = FindOrCreate(name);
  attribute->AddAttribute(attr_name, attr_text);
  return attribute;
}

TXMLMetaAttribute* TXMLMetadata::GetMetaAttribute(int index) {
  auto it = EntryAt(MetaAttributes_, index);
  return it == MetaAttributes_.end() ? nullptr : it->second.get();
}

const TXMLMetaAttribute* TXMLMetadata::GetMetaAttribute(int index) const {
  auto it = EntryAt(MetaAttributes_, index);
  return it == MetaAttributes_.end() ? nullptr : it->second.get();
}

std::u16string TXMLMetadata::GetMetaAttributeName(int index) const {
  auto it = EntryAt(MetaAttributes_, index);
  return it == MetaAttributes_.end() ? std::u16string() : it->first;
}

std::u16string TXMLMetadata::GetMetaAttributeText(int index) const {
  auto it = EntryAt(MetaAttributes_, index);
  return it == MetaAttributes_.end() ? std::u16string() : it->second->Text();
}

int TXMLMetadata::GetMetaAttributeCount() const { return CountOf(MetaAttributes_); }

TXMLMetaAttribute* TXMLMetadata::FindMetaAttribute(std::u16string_view name) {
  auto it = MetaAttributes_.find(name);
  return it == MetaAttributes_.end() ? nullptr : it->second.get();
}

const TXMLMetaAttribute* TXMLMetadata::FindMetaAttribute(std::u16string_view name) const {
  auto it = MetaAttributes_.find(name);
  return it == MetaAttributes_.end() ? nullptr : it->second.get();
}

// ---- TXMLValue: construction ----

TXMLValue::TXMLValue(std::u16string name)
    : Type_(TXMLValueType::None), Name_(std::move(name)), Metadata_(std::make_unique<TXMLMetadata>()) {}

TXMLValue::TXMLValue(std::u16string name, bool flag) : TXMLValue(std::move(name)) {
  Type_ = TXMLValueType::Boolean;
  Boolean_ = flag;
}

TXMLValue::TXMLValue(std::u16string name, int32_t number) : TXMLValue(std::move(name)) {
  Type_ = TXMLValueType::Integer;
  Integer_ = number;
}

TXMLValue::TXMLValue(std::u16string name, int64_t number) : TXMLValue(std::move(name)) {
  Type_ = TXMLValueType::Int64;
  Int64_ = number;
}

TXMLValue::TXMLValue(std::u16string name, double number) : TXMLValue(std::move(name)) {
  Type_ = TXMLValueType::Float;
  Float_ = number;
}

TXMLValue::TXMLValue(std::u16string name, const TXMLDateTime& date) : TXMLValue(std::move(name)) {
  Type_ = TXMLValueType::DateTime;
  DateTime_.Second = date.Second;
  DateTime_.Minute = date.Minute;
  DateTime_.Hour = date.Hour;
  DateTime_.Day = date.Day;
  DateTime_.Month = date.Month;
  DateTime_.Year = date.Year;
}

TXMLValue::TXMLValue(std::u16string name, std::u16string text) : TXMLValue(std::move(name)) {
  Type_ = TXMLValueType::String;
  String_ = std::move(text);
}

TXMLValue::TXMLValue(std::u16string name, const char16_t* text)
    : TXMLValue(std::move(name), text ? std::u16string(text) : std::u16string()) {}

TXMLValue::TXMLValue(std::u16string name, std::vector<std::u16string> items, char16_t quote_char,
                     char16_t delimiter)
    : TXMLValue(std::move(name)) {
  Type_ = TXMLValueType::MultiString;
  Items_ = std::move(items);
  QuoteChar_ = quote_char;
  Delimiter_ = delimiter;
}

TXMLValue::TXMLValue(std::u16string name, const uint8_t* bytes, std::size_t length)
    : TXMLValue(std::move(name)) {
  Type_ = TXMLValueType::Binary;
  if (bytes != nullptr) BinaryData_.assign(bytes, bytes + length);
}

TXMLValue::TXMLValue(std::u16string name, std::vector<uint8_t> bytes) : TXMLValue(std::move(name)) {
  Type_ = TXMLValueType::Binary;
  BinaryData_ = std::move(bytes);
}

TXMLValue::~TXMLValue() = default;

// ---- TXMLValue: setters ----

void TXMLValue::ReleaseStorage(bool keep_items) {
  if (Type_ == TXMLValueType::Binary) {
    BinaryData_.clear();
    BinaryData_.shrink_to_fit();
  }
  if (!keep_items) Items_.clear();
}

void TXMLValue::SetNone() {
  ReleaseStorage(false);
  Type_ = TXMLValueType::None;
  Modified_ = true;
}

void TXMLValue::SetBool(bool flag) {
  ReleaseStorage(false);
  Type_ = TXMLValueType::Boolean;
  Boolean_ = flag;
  Modified_ = true;
}

void TXMLValue::SetInteger(int32_t number) {
  ReleaseStorage(false);
  Type_ = TXMLValueType::Integer;
  Integer_ = number;
  Modified_ = true;
}

void TXMLValue::SetInt64(int64_t number) {
  ReleaseStorage(false);
  Type_ = TXMLValueType::Int64;
  Int64_ = number;
  Modified_ = true;
}

void TXMLValue::SetFloat(double number) {
  ReleaseStorage(false);
  Type_ = TXMLValueType::Float;
  Float_ = number;
  Modified_ = true;
}

void TXMLValue::SetDateTime(const TXMLDateTime& date) {
  ReleaseStorage(false);
  Type_ = TXMLValueType::DateTime;
  DateTime_.Second = date.Second;
  DateTime_.Minute = date.Minute;
  DateTime_.Hour = date.Hour;
  DateTime_.Day = date.Day;
  DateTime_.Month = date.Month;
  DateTime_.Year = date.Year;
  Modified_ = true;
}

void TXMLValue::SetString(std::u16string_view text) {
  // `text` may view this value's own storage; copy it before releasing anything.
  std::u16string stored(text.substr(0, text.find(u'\0')));
  ReleaseStorage(false);
  Type_ = TXMLValueType::String;
  String_ = std::move(stored);
  Modified_ = true;
}

void TXMLValue::SetMultiString(std::vector<std::u16string> items, char16_t quote_char,
                               char16_t delimiter) {
  ReleaseStorage(true);
  Type_ = TXMLValueType::MultiString;
  Items_ = std::move(items);
  QuoteChar_ = quote_char;
  Delimiter_ = delimiter;
  Modified_ = true;
}

void TXMLValue::SetBinary(const uint8_t* bytes, std::size_t length) {
  // `bytes` may point into this value's own buffer; copy them before releasing it.
  std::vector<uint8_t> copy;
  if (bytes != nullptr) copy.assign(bytes, bytes + length);
  SetBinary(std::move(copy));
}

void TXMLValue::SetBinary(std::vector<uint8_t> bytes) {
  ReleaseStorage(false);
  Type_ = TXMLValueType::Binary;
  BinaryData_ = std::move(bytes);
  Modified_ = true;
}

// ---- TXMLValue: path ----

std::u16string TXMLValue::GetPath() const {
  // Collect the key names bottom-up, then join them top-down. A key named like the root adds
  // only the backslash that makes the path absolute.
  std::vector<const std::u16string*> names;
  for (const TXMLKey* key = Parent_; key != nullptr; key = key->GetParent()) {
    names.push_back(key->Name() == kRootKeyName ? nullptr : &key->Name());
  }
  std::u16string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (*it != nullptr) path += **it;
    path += u'\\';
  }
  path += Name_;
  return path;
}

// ---- TXMLKey ----

TXMLKey::TXMLKey(std::u16string name) : Name_(std::move(name)) {}

TXMLKey::~TXMLKey() {
  // Sub-keys first, then values.
  Keys_.clear();
  Values_.clear();
}

TXMLKey* TXMLKey::AddKey(std::u16string name) {
  auto key = std::make_unique<TXMLKey>(name);
  key->Parent_ = this;
  auto& slot = Keys_[std::move(name)];
  slot = std::move(key);  // destroys any key that was there
  return slot.get();
}

TXMLKey* TXMLKey::FindKey(std::u16string_view name) {
  auto it = Keys_.find(name);
  return it == Keys_.end() ? nullptr : it->second.get();
}

const TXMLKey* TXMLKey::FindKey(std::u16string_view name) const {
  auto it = Keys_.find(name);
  return it == Keys_.end() ? nullptr : it->second.get();
}

TXMLKey* TXMLKey::GetKey(int index) {
  auto it = EntryAt(Keys_, index);
  return it == Keys_.end() ? nullptr : it->second.get();
}

const TXMLKey* TXMLKey::GetKey(int index) const {
  auto it = EntryAt(Keys_, index);
  return it == Keys_.end() ? nullptr : it->second.get();
}

int TXMLKey::GetKeyCount() const { return CountOf(Keys_); }

TXMLValue* TXMLKey::Insert(std::unique_ptr<TXMLValue> value) {
  value->Parent_ = this;
  auto it = Values_.lower_bound(value->Name());
  if (it != Values_.end() && it->first == value->Name()) {
    it->second = std::move(value);  // destroys the value that was there
  } else {
    it = Values_.emplace_hint(it, value->Name(), std::move(value));
  }
  return it->second.get();
}

TXMLValue* TXMLKey::AddValue(std::u16string name) {
  return Insert(std::make_unique<TXMLValue>(std::move(name)));
}
TXMLValue* TXMLKey::AddValue(std::u16string name, bool flag) {
  return Insert(std::make_unique<TXMLValue>(std::move(name), flag));
}
TXMLValue* TXMLKey::AddValue(std::u16string name, int32_t number) {
  return Insert(std::make_unique<TXMLValue>(std::move(name), number));
}
TXMLValue* TXMLKey::AddValue(std::u16string name, int64_t number) {
  return Insert(std::make_unique<TXMLValue>(std::move(name), number));
}
TXMLValue* TXMLKey::AddValue(std::u16string name, double number) {
  return Insert(std::make_unique<TXMLValue>(std::move(name), number));
}
TXMLValue* TXMLKey::AddValue(std::u16string name, const TXMLDateTime& date) {
  return Insert(std::make_unique<TXMLValue>(std::move(name), date));
}
TXMLValue* TXMLKey::AddValue(std::u16string name, std::u16string text) {
  return Insert(std::make_unique<TXMLValue>(std::move(name), std::move(text)));
}
TXMLValue* TXMLKey::AddValue(std::u16string name, const char16_t* text) {
  return Insert(std::make_unique<TXMLValue>(std::move(name), text));
}
TXMLValue* TXMLKey::AddValue(std::u16string name, std::vector<std::u16string> items,
                             char16_t quote_char, char16_t delimiter) {
  return Insert(std::make_unique<TXMLValue>(std::move(name), std::move(items), quote_char, delimiter));
}
TXMLValue* TXMLKey::AddValue(std::u16string name, const uint8_t* bytes, std::size_t length) {
  return Insert(std::make_unique<TXMLValue>(std::move(name), bytes, length));
}
TXMLValue* TXMLKey::AddValue(std::u16string name, std::vector<uint8_t> bytes) {
  return Insert(std::make_unique<TXMLValue>(std::move(name), std::move(bytes)));
}

TXMLValue* TXMLKey::FindValue(std::u16string_view name) {
  auto it = Values_.find(name);
  return it == Values_.end() ? nullptr : it->second.get();
}

const TXMLValue* TXMLKey::FindValue(std::u16string_view name) const {
  auto it = Values_.find(name);
  return it == Values_.end() ? nullptr : it->second.get();
}

TXMLValue* TXMLKey::GetValue(int index) {
  auto it = EntryAt(Values_, index);
  return it == Values_.end() ? nullptr : it->second.get();
}

const TXMLValue* TXMLKey::GetValue(int index) const {
  auto it = EntryAt(Values_, index);
  return it == Values_.end() ? nullptr : it->second.get();
}

int TXMLKey::GetValueCount() const { return CountOf(Values_); }

void TXMLKey::MoveEntriesFrom(TXMLKey& from) {
  if (&from == this) return;
  while (!from.Values_.empty()) {
    auto node = from.Values_.extract(from.Values_.begin());
    node.mapped()->Parent_ = this;
    auto placed = Values_.insert(std::move(node));
    if (!placed.inserted) placed.position->second = std::move(placed.node.mapped());
  }
  while (!from.Keys_.empty()) {
    auto node = from.Keys_.extract(from.Keys_.begin());
    node.mapped()->Parent_ = this;
    auto placed = Keys_.insert(std::move(node));
    if (!placed.inserted) placed.position->second = std::move(placed.node.mapped());
  }
}

}  // namespace xmlsettings
