// The settings tree: keys, values, metadata blocks and meta-attributes.
#include "settings/xml_tree.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

namespace xmlsettings {

namespace {

// The entry at `index` in name order, or end() when out of range.
template <class Map>
auto EntryAt(Map& map, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= map.size()) return map.end();
  return std::next(map.begin(), index);
}

template <class Map>
int CountOf(const Map& map) {
  return static_cast<int>(map.size());
}

// The first entry of a sorted array whose name is not below `name`.
template <class Array>
auto LowerBound(Array& array, std::u16string_view name) {
  return std::lower_bound(array.begin(), array.end(), name,
                          [](const auto& entry, std::u16string_view n) { return entry->Name() < n; });
}

// The entry of exactly that name, or null.
template <class Array>
auto* FindIn(Array& array, std::u16string_view name) {
  auto it = LowerBound(array, name);
  return it != array.end() && (*it)->Name() == name ? it->get() : nullptr;
}

// Puts `entry` into its place in a sorted array, replacing (and destroying) one of the same
// name; returns it. Entries mostly arrive in name order (a file is written so), which appends.
template <class Entry>
Entry* PlaceIn(std::vector<std::unique_ptr<Entry>>& array, std::unique_ptr<Entry> entry) {
  Entry* placed = entry.get();
  if (array.empty() || array.back()->Name() < entry->Name()) {
    array.push_back(std::move(entry));
    return placed;
  }
  auto it = LowerBound(array, entry->Name());
  if (it != array.end() && (*it)->Name() == entry->Name()) {
    std::unique_ptr<Entry> old = std::exchange(*it, std::move(entry));
    old.reset();  // destroyed once the array is consistent again
  } else {
    array.insert(it, std::move(entry));
  }
  return placed;
}

// Moves every entry of `from` into `into`, an entry of `from` replacing (and destroying) one of
// the same name; `from` is left empty. Linear in the sizes of both.
template <class Entry, class Adopt>
void MergeInto(std::vector<std::unique_ptr<Entry>>& into, std::vector<std::unique_ptr<Entry>>& from,
               Adopt adopt) {
  for (auto& entry : from) adopt(*entry);
  if (into.empty()) {
    into.swap(from);
    return;
  }
  std::vector<std::unique_ptr<Entry>> merged;
  merged.reserve(into.size() + from.size());
  std::vector<std::unique_ptr<Entry>> replaced;
  auto a = into.begin();
  auto b = from.begin();
  while (a != into.end() && b != from.end()) {
    const int order = (*a)->Name().compare((*b)->Name());
    if (order < 0) {
      merged.push_back(std::move(*a++));
    } else if (order > 0) {
      merged.push_back(std::move(*b++));
    } else {
      replaced.push_back(std::move(*a++));
      merged.push_back(std::move(*b++));
    }
  }
  for (; a != into.end(); ++a) merged.push_back(std::move(*a));
  for (; b != from.end(); ++b) merged.push_back(std::move(*b));
  into.swap(merged);
  from.clear();
  // `replaced` destroys the replaced entries last, with both arrays consistent.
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
  auto it = LowerBound(MetaAttributes_, name);
  if (it != MetaAttributes_.end() && (*it)->Name() == name) return it->get();
  auto attribute = std::make_unique<TXMLMetaAttribute>();
  attribute->Name_ = std::u16string(name);
  return MetaAttributes_.insert(it, std::move(attribute))->get();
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
  return it == MetaAttributes_.end() ? nullptr : it->get();
}

const TXMLMetaAttribute* TXMLMetadata::GetMetaAttribute(int index) const {
  auto it = EntryAt(MetaAttributes_, index);
  return it == MetaAttributes_.end() ? nullptr : it->get();
}

std::u16string TXMLMetadata::GetMetaAttributeName(int index) const {
  auto it = EntryAt(MetaAttributes_, index);
  return it == MetaAttributes_.end() ? std::u16string() : (*it)->Name();
}

std::u16string TXMLMetadata::GetMetaAttributeText(int index) const {
  auto it = EntryAt(MetaAttributes_, index);
  return it == MetaAttributes_.end() ? std::u16string() : (*it)->Text();
}

int TXMLMetadata::GetMetaAttributeCount() const { return CountOf(MetaAttributes_); }

TXMLMetaAttribute* TXMLMetadata::FindMetaAttribute(std::u16string_view name) {
  return FindIn(MetaAttributes_, name);
}

const TXMLMetaAttribute* TXMLMetadata::FindMetaAttribute(std::u16string_view name) const {
  return FindIn(MetaAttributes_, name);
}

// ---- TXMLValue: construction and storage ----

// A loaded tree holds many values: each costs one heap block of this size besides its texts.
// Windows compilers give a bit-field a whole unit of its declared type: one word more there.
#if defined(_WIN32)
static_assert(sizeof(TXMLValue) <= 96, "a value holds its name, one type's storage and a few links");
#else
static_assert(sizeof(TXMLValue) <= 88, "a value holds its name, one type's storage and a few links");
#endif

TXMLValue::TXMLValue(std::u16string name) : Name_(std::move(name)), Int64_(0) {}

TXMLValue::TXMLValue(std::u16string name, bool flag) : Name_(std::move(name)), Boolean_(flag) {
  Type_ = TXMLValueType::Boolean;
}

TXMLValue::TXMLValue(std::u16string name, int32_t number) : Name_(std::move(name)), Integer_(number) {
  Type_ = TXMLValueType::Integer;
}

TXMLValue::TXMLValue(std::u16string name, int64_t number) : Name_(std::move(name)), Int64_(number) {
  Type_ = TXMLValueType::Int64;
}

TXMLValue::TXMLValue(std::u16string name, double number) : Name_(std::move(name)), Float_(number) {
  Type_ = TXMLValueType::Float;
}

TXMLValue::TXMLValue(std::u16string name, const TXMLDateTime& date)
    : Name_(std::move(name)), DateTime_{date.Second, date.Minute, date.Hour, date.Day, date.Month, date.Year} {
  Type_ = TXMLValueType::DateTime;
}

TXMLValue::TXMLValue(std::u16string name, std::u16string text) : Name_(std::move(name)), String_(std::move(text)) {
  Type_ = TXMLValueType::String;
}

TXMLValue::TXMLValue(std::u16string name, const char16_t* text)
    : TXMLValue(std::move(name), text ? std::u16string(text) : std::u16string()) {}

TXMLValue::TXMLValue(std::u16string name, std::vector<std::u16string> items, char16_t quote_char,
                     char16_t delimiter)
    : Name_(std::move(name)), Items_(std::move(items)) {
  Type_ = TXMLValueType::MultiString;
  QuoteChar_ = quote_char;
  Delimiter_ = delimiter;
}

TXMLValue::TXMLValue(std::u16string name, const uint8_t* bytes, std::size_t length)
    : TXMLValue(std::move(name), bytes != nullptr ? std::vector<uint8_t>(bytes, bytes + length)
                                                  : std::vector<uint8_t>()) {}

TXMLValue::TXMLValue(std::u16string name, std::vector<uint8_t> bytes)
    : Name_(std::move(name)), BinaryData_(std::move(bytes)) {
  Type_ = TXMLValueType::Binary;
}

TXMLValue::~TXMLValue() { ReleaseStorage(); }

void TXMLValue::ReleaseStorage() {
  switch (Type_) {
    case TXMLValueType::String: String_.~basic_string(); break;
    case TXMLValueType::MultiString: Items_.~vector(); break;
    case TXMLValueType::Binary: BinaryData_.~vector(); break;
    default: break;
  }
  Type_ = TXMLValueType::None;
  Int64_ = 0;
}

TXMLDateTime TXMLValue::StoredDate() const {
  TXMLDateTime date;
  date.Second = DateTime_.Second;
  date.Minute = DateTime_.Minute;
  date.Hour = DateTime_.Hour;
  date.Day = DateTime_.Day;
  date.Month = DateTime_.Month;
  date.Year = DateTime_.Year;
  return date;
}

namespace {
const std::u16string kNoString;
const std::vector<std::u16string> kNoItems;
const std::vector<uint8_t> kNoBytes;
const TXMLMetadata kNoMetadata;
}  // namespace

const std::u16string& TXMLValue::StringData() const {
  return Type_ == TXMLValueType::String ? String_ : kNoString;
}

const std::vector<std::u16string>& TXMLValue::Items() const {
  return Type_ == TXMLValueType::MultiString ? Items_ : kNoItems;
}

const std::vector<uint8_t>& TXMLValue::BinaryData() const {
  return Type_ == TXMLValueType::Binary ? BinaryData_ : kNoBytes;
}

TXMLMetadata& TXMLValue::GetMetadata() {
  if (!Metadata_) Metadata_ = std::make_unique<TXMLMetadata>();
  return *Metadata_;
}

const TXMLMetadata& TXMLValue::GetMetadata() const { return Metadata_ ? *Metadata_ : kNoMetadata; }

// ---- TXMLValue: setters ----
// Each builds the new content before releasing the old: it may be made from the old.

void TXMLValue::SetNone() {
  ReleaseStorage();
  Modified_ = true;
}

void TXMLValue::SetBool(bool flag) {
  ReleaseStorage();
  Boolean_ = flag;
  Type_ = TXMLValueType::Boolean;
  Modified_ = true;
}

void TXMLValue::SetInteger(int32_t number) {
  ReleaseStorage();
  Integer_ = number;
  Type_ = TXMLValueType::Integer;
  Modified_ = true;
}

void TXMLValue::SetInt64(int64_t number) {
  ReleaseStorage();
  Int64_ = number;
  Type_ = TXMLValueType::Int64;
  Modified_ = true;
}

void TXMLValue::SetFloat(double number) {
  ReleaseStorage();
  Float_ = number;
  Type_ = TXMLValueType::Float;
  Modified_ = true;
}

void TXMLValue::SetDateTime(const TXMLDateTime& date) {
  const DateFields fields{date.Second, date.Minute, date.Hour, date.Day, date.Month, date.Year};
  ReleaseStorage();
  DateTime_ = fields;
  Type_ = TXMLValueType::DateTime;
  Modified_ = true;
}

void TXMLValue::SetString(std::u16string_view text) {
  // `text` may view this value's own storage; copy it before releasing anything.
  std::u16string stored(text.substr(0, text.find(u'\0')));
  ReleaseStorage();
  new (&String_) std::u16string(std::move(stored));
  Type_ = TXMLValueType::String;
  Modified_ = true;
}

void TXMLValue::SetMultiString(std::vector<std::u16string> items, char16_t quote_char,
                               char16_t delimiter) {
  ReleaseStorage();
  new (&Items_) std::vector<std::u16string>(std::move(items));
  Type_ = TXMLValueType::MultiString;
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
  ReleaseStorage();
  new (&BinaryData_) std::vector<uint8_t>(std::move(bytes));
  Type_ = TXMLValueType::Binary;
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
  auto key = std::make_unique<TXMLKey>(std::move(name));
  key->Parent_ = this;
  return PlaceIn(Keys_, std::move(key));
}

TXMLKey* TXMLKey::FindKey(std::u16string_view name) { return FindIn(Keys_, name); }

const TXMLKey* TXMLKey::FindKey(std::u16string_view name) const { return FindIn(Keys_, name); }

TXMLKey* TXMLKey::GetKey(int index) {
  auto it = EntryAt(Keys_, index);
  return it == Keys_.end() ? nullptr : it->get();
}

const TXMLKey* TXMLKey::GetKey(int index) const {
  auto it = EntryAt(Keys_, index);
  return it == Keys_.end() ? nullptr : it->get();
}

int TXMLKey::GetKeyCount() const { return CountOf(Keys_); }

TXMLValue* TXMLKey::Insert(std::unique_ptr<TXMLValue> value) {
  value->Parent_ = this;
  return PlaceIn(Values_, std::move(value));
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

TXMLValue* TXMLKey::FindValue(std::u16string_view name) { return FindIn(Values_, name); }

const TXMLValue* TXMLKey::FindValue(std::u16string_view name) const { return FindIn(Values_, name); }

TXMLValue* TXMLKey::GetValue(int index) {
  auto it = EntryAt(Values_, index);
  return it == Values_.end() ? nullptr : it->get();
}

const TXMLValue* TXMLKey::GetValue(int index) const {
  auto it = EntryAt(Values_, index);
  return it == Values_.end() ? nullptr : it->get();
}

int TXMLKey::GetValueCount() const { return CountOf(Values_); }

void TXMLKey::MoveEntriesFrom(TXMLKey& from) {
  if (&from == this) return;
  MergeInto(Values_, from.Values_, [this](TXMLValue& value) { value.Parent_ = this; });
  MergeInto(Keys_, from.Keys_, [this](TXMLKey& key) { key.Parent_ = this; });
}

// ---- XMLKeyBuilder ----

namespace {

// Sorts by name, keeping of each name the entry that came last.
template <class Entry>
void SortKeepingLast(std::vector<std::unique_ptr<Entry>>& array) {
  auto strictly_before = [](const auto& a, const auto& b) { return a->Name() < b->Name(); };
  if (std::adjacent_find(array.begin(), array.end(), [](const auto& a, const auto& b) {
        return !(a->Name() < b->Name());
      }) == array.end()) {
    return;  // already in order, every name once: the usual file
  }
  std::stable_sort(array.begin(), array.end(), strictly_before);
  std::vector<std::unique_ptr<Entry>> replaced;
  std::size_t out = 0;
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (i + 1 < array.size() && array[i]->Name() == array[i + 1]->Name()) {
      replaced.push_back(std::move(array[i]));
      continue;
    }
    array[out++] = std::move(array[i]);
  }
  array.resize(out);
}

}  // namespace

TXMLKey* XMLKeyBuilder::AppendKey(TXMLKey& parent, std::u16string name) {
  auto key = std::make_unique<TXMLKey>(std::move(name));
  key->Parent_ = &parent;
  parent.Keys_.push_back(std::move(key));
  return parent.Keys_.back().get();
}

TXMLValue* XMLKeyBuilder::AppendValue(TXMLKey& parent, std::unique_ptr<TXMLValue> value) {
  value->Parent_ = &parent;
  parent.Values_.push_back(std::move(value));
  return parent.Values_.back().get();
}

void XMLKeyBuilder::Finish(TXMLKey& key) {
  SortKeepingLast(key.Values_);
  SortKeepingLast(key.Keys_);
}

}  // namespace xmlsettings
