// The settings tree: keys, values, metadata blocks and meta-attributes.
#include "settings/xml_tree.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <climits>
#include <cstdint>
#include <new>
#include <stdexcept>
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
// The first room a key's array takes: a key mostly holds several entries, and growing one by one
// from nothing would cost an allocation at each of 1, 2, 4 and 8 entries.
constexpr std::size_t kFirstRoom = 8;

template <class Owned>
void AppendTo(std::vector<Owned>& array, Owned entry) {
  if (array.capacity() == 0) array.reserve(kFirstRoom);
  array.push_back(std::move(entry));
}

template <class Owned>
auto* PlaceIn(std::vector<Owned>& array, Owned entry) {
  auto* placed = entry.get();
  if (array.capacity() == 0) array.reserve(kFirstRoom);
  if (array.empty() || array.back()->Name() < entry->Name()) {
    array.push_back(std::move(entry));
    return placed;
  }
  auto it = LowerBound(array, entry->Name());
  if (it != array.end() && (*it)->Name() == entry->Name()) {
    Owned old = std::exchange(*it, std::move(entry));
    old.reset();  // destroyed once the array is consistent again
  } else {
    array.insert(it, std::move(entry));
  }
  return placed;
}

// Moves every entry of `from` into `into`, an entry of `from` replacing (and destroying) one of
// the same name; `from` is left empty. Linear in the sizes of both.
template <class Owned, class Adopt>
void MergeInto(std::vector<Owned>& into, std::vector<Owned>& from, Adopt adopt) {
  for (auto& entry : from) adopt(*entry);
  if (into.empty()) {
    into.swap(from);
    return;
  }
  std::vector<Owned> merged;
  merged.reserve(into.size() + from.size());
  std::vector<Owned> replaced;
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

// ---- XMLText and XMLAttributes ----

void XMLText::Assign(XMLArena* arena, std::u16string_view text) {
  if (text.size() > UINT32_MAX) throw std::length_error("text too long");
  const char16_t* copy = nullptr;
  if (arena != nullptr) {
    copy = arena->CopyText(text);
  } else if (!text.empty()) {
    auto* heap = new char16_t[text.size()];
    std::copy(text.begin(), text.end(), heap);
    copy = heap;
  }
  Release();  // after the copy: `text` may be this text
  data_ = copy;
  size_ = static_cast<uint32_t>(text.size());
  on_heap_ = arena == nullptr && copy != nullptr;
}

namespace {

const XMLAttribute* AttributeLowerBound(const XMLAttribute* first, const XMLAttribute* last,
                                        std::u16string_view name) {
  return std::lower_bound(first, last, name,
                          [](const XMLAttribute& a, std::u16string_view n) { return a.name.View() < n; });
}

}  // namespace

XMLAttributeList::const_iterator XMLAttributeList::find(std::u16string_view name) const {
  const XMLAttribute* last = first_ + count_;
  const XMLAttribute* at = AttributeLowerBound(first_, last, name);
  return at != last && at->name.View() == name ? const_iterator(at) : end();
}

std::u16string_view XMLAttributeList::at(std::u16string_view name) const {
  const_iterator it = find(name);
  if (it == end()) throw std::out_of_range("no attribute of that name");
  return it->second;
}

// ---- TXMLMetaAttribute ----

TXMLMetaAttribute::~TXMLMetaAttribute() { ReleaseAttributes(); }

void TXMLMetaAttribute::ReleaseAttributes() {
  if (Attributes_ == nullptr) return;
  if (AttributesOnHeap_) {
    delete[] Attributes_;
  } else {
    std::destroy_n(Attributes_, AttributeRoom_);
  }
  Attributes_ = nullptr;
  AttributeCount_ = AttributeRoom_ = 0;
}

int TXMLMetaAttribute::AddAttribute(std::u16string_view name, std::u16string_view text) {
  return Add(nullptr, name, text);
}

int TXMLMetaAttribute::Add(XMLArena* arena, std::u16string_view name, std::u16string_view text) {
  XMLAttribute* const last = Attributes_ + AttributeCount_;
  auto* at = const_cast<XMLAttribute*>(AttributeLowerBound(Attributes_, last, name));
  if (at != last && at->name.View() == name) return -1;
  const auto index = static_cast<std::size_t>(at - Attributes_);
  XMLAttribute added;
  added.name.Assign(arena, name);
  added.text.Assign(arena, text);
  if (AttributeCount_ == AttributeRoom_) {
    // A file's meta-attribute mostly has one or two attributes: the arena's array starts with
    // one slot, the heap's with four; each doubles when full.
    const uint32_t room = AttributeRoom_ == 0 ? (arena != nullptr ? 1 : 4) : 2 * AttributeRoom_;
    XMLAttribute* grown = nullptr;
    if (arena != nullptr) {
      grown = static_cast<XMLAttribute*>(arena->Allocate(room * sizeof(XMLAttribute), alignof(XMLAttribute)));
      std::uninitialized_value_construct_n(grown, room);
    } else {
      grown = new XMLAttribute[room];
    }
    std::move(Attributes_, Attributes_ + AttributeCount_, grown);
    const uint32_t count = AttributeCount_;
    ReleaseAttributes();
    Attributes_ = grown;
    AttributeRoom_ = room;
    AttributeCount_ = count;
    AttributesOnHeap_ = arena == nullptr;
  }
  std::move_backward(Attributes_ + index, Attributes_ + AttributeCount_, Attributes_ + AttributeCount_ + 1);
  Attributes_[index] = std::move(added);
  ++AttributeCount_;
  return static_cast<int>(AttributeCount_) - 1;
}

std::u16string TXMLMetaAttribute::GetAttributeName(int index) const {
  if (index < 0 || static_cast<uint32_t>(index) >= AttributeCount_) return {};
  return std::u16string(Attributes_[index].name.View());
}

std::u16string TXMLMetaAttribute::GetAttributeValue(int index) const {
  if (index < 0 || static_cast<uint32_t>(index) >= AttributeCount_) return {};
  return std::u16string(Attributes_[index].text.View());
}

int TXMLMetaAttribute::GetAttributeCount() const { return static_cast<int>(AttributeCount_); }

// ---- TXMLMetadata ----

TXMLMetadata::~TXMLMetadata() = default;

void XMLMetaAttributeDelete::operator()(TXMLMetaAttribute* attribute) const {
  if (attribute->OnHeap_) {
    delete attribute;
  } else {
    attribute->~TXMLMetaAttribute();
  }
}

XMLArena* TXMLMetadata::TreeArena() const { return Value_ != nullptr ? Value_->TreeArena() : nullptr; }

TXMLMetaAttribute* TXMLMetadata::FindOrCreate(std::u16string_view name) {
  auto it = LowerBound(MetaAttributes_, name);
  if (it != MetaAttributes_.end() && (*it)->Name() == name) return it->get();
  XMLArena* arena = TreeArena();
  XMLMetaAttributes::Owned attribute(arena != nullptr ? arena->Make<TXMLMetaAttribute>() : new TXMLMetaAttribute());
  attribute->OnHeap_ = arena == nullptr;
  attribute->Name_.Assign(arena, name);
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
  // A new attribute is never replaced later, so it may lie in the arena.
  attribute->Add(TreeArena(), attr_name, attr_text);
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
  return it == MetaAttributes_.end() ? std::u16string() : std::u16string((*it)->Name());
}

std::u16string TXMLMetadata::GetMetaAttributeText(int index) const {
  auto it = EntryAt(MetaAttributes_, index);
  return it == MetaAttributes_.end() ? std::u16string() : std::u16string((*it)->Text());
}

int TXMLMetadata::GetMetaAttributeCount() const { return CountOf(MetaAttributes_); }

TXMLMetaAttribute* TXMLMetadata::FindMetaAttribute(std::u16string_view name) {
  return FindIn(MetaAttributes_, name);
}

const TXMLMetaAttribute* TXMLMetadata::FindMetaAttribute(std::u16string_view name) const {
  return FindIn(MetaAttributes_, name);
}

// ---- TXMLValue: construction and storage ----

// A loaded tree holds many values: each takes this much of its arena besides its name and texts.
// Windows compilers give a bit-field a whole unit of its declared type: one word more there.
#if defined(_WIN32)
static_assert(sizeof(TXMLValue) <= 56, "a value holds its name, one type's storage and a few links");
#else
static_assert(sizeof(TXMLValue) <= 48, "a value holds its name, one type's storage and a few links");
#endif

namespace {

// A copy of a name: in the arena, or (no arena) on the heap, owned by the caller.
const char16_t* CopyName(XMLArena* arena, std::u16string_view name) {
  if (name.size() > UINT32_MAX) throw std::length_error("name too long");
  if (arena != nullptr) return arena->CopyText(name);
  if (name.empty()) return nullptr;
  auto* copy = new char16_t[name.size()];
  std::copy(name.begin(), name.end(), copy);
  return copy;
}

// A content object in the arena, or on the heap when there is none.
template <class T, class... Args>
T* MakeContent(XMLArena* arena, Args&&... args) {
  if (arena != nullptr) return arena->Make<T>(std::forward<Args>(args)...);
  return new T(std::forward<Args>(args)...);
}

template <class T>
void EndContent(T* content, bool on_heap) {
  if (on_heap) {
    delete content;
  } else {
    content->~T();
  }
}

}  // namespace

TXMLValue::TXMLValue(XMLArena* arena, std::u16string_view name) : Int64_(0) {
  Name_ = CopyName(arena, name);
  NameSize_ = static_cast<uint32_t>(name.size());
  OnHeap_ = arena == nullptr;
}

TXMLValue::TXMLValue(std::u16string_view name) : TXMLValue(nullptr, name) {}
TXMLValue::TXMLValue(std::u16string_view name, bool flag) : TXMLValue(nullptr, name) { Store(nullptr, flag); }
TXMLValue::TXMLValue(std::u16string_view name, int32_t number) : TXMLValue(nullptr, name) { Store(nullptr, number); }
TXMLValue::TXMLValue(std::u16string_view name, int64_t number) : TXMLValue(nullptr, name) { Store(nullptr, number); }
TXMLValue::TXMLValue(std::u16string_view name, double number) : TXMLValue(nullptr, name) { Store(nullptr, number); }
TXMLValue::TXMLValue(std::u16string_view name, const TXMLDateTime& date) : TXMLValue(nullptr, name) {
  Store(nullptr, date);
}
TXMLValue::TXMLValue(std::u16string_view name, std::u16string text) : TXMLValue(nullptr, name) {
  Store(nullptr, std::move(text));
}
TXMLValue::TXMLValue(std::u16string_view name, const char16_t* text) : TXMLValue(nullptr, name) {
  Store(nullptr, text);
}
TXMLValue::TXMLValue(std::u16string_view name, std::vector<std::u16string> items, char16_t quote_char,
                     char16_t delimiter)
    : TXMLValue(nullptr, name) {
  Store(nullptr, std::move(items), quote_char, delimiter);
}
TXMLValue::TXMLValue(std::u16string_view name, const uint8_t* bytes, std::size_t length) : TXMLValue(nullptr, name) {
  Store(nullptr, bytes, length);
}
TXMLValue::TXMLValue(std::u16string_view name, std::vector<uint8_t> bytes) : TXMLValue(nullptr, name) {
  Store(nullptr, std::move(bytes));
}

TXMLValue::~TXMLValue() {
  ReleaseStorage();
  if (Metadata_ != nullptr) EndContent(Metadata_, OnHeap_);
  if (OnHeap_) delete[] Name_;
}

void TXMLValue::Store(XMLArena*) { Type_ = TXMLValueType::None; }

void TXMLValue::Store(XMLArena*, bool flag) {
  Boolean_ = flag;
  Type_ = TXMLValueType::Boolean;
}

void TXMLValue::Store(XMLArena*, int32_t number) {
  Integer_ = number;
  Type_ = TXMLValueType::Integer;
}

void TXMLValue::Store(XMLArena*, int64_t number) {
  Int64_ = number;
  Type_ = TXMLValueType::Int64;
}

void TXMLValue::Store(XMLArena*, double number) {
  Float_ = number;
  Type_ = TXMLValueType::Float;
}

void TXMLValue::Store(XMLArena* arena, const TXMLDateTime& date) {
  DateTime_ = MakeContent<DateFields>(arena, DateFields{date.Second, date.Minute, date.Hour, date.Day, date.Month, date.Year});
  ContentOnHeap_ = arena == nullptr;
  Type_ = TXMLValueType::DateTime;
}

void TXMLValue::Store(XMLArena* arena, std::u16string text) {
  String_ = MakeContent<std::u16string>(arena, std::move(text));
  ContentOnHeap_ = arena == nullptr;
  Type_ = TXMLValueType::String;
}

void TXMLValue::Store(XMLArena* arena, const char16_t* text) {
  Store(arena, text != nullptr ? std::u16string(text) : std::u16string());
}

void TXMLValue::Store(XMLArena* arena, std::vector<std::u16string> items, char16_t quote_char, char16_t delimiter) {
  Items_ = MakeContent<std::vector<std::u16string>>(arena, std::move(items));
  ContentOnHeap_ = arena == nullptr;
  Type_ = TXMLValueType::MultiString;
  QuoteChar_ = quote_char;
  Delimiter_ = delimiter;
}

void TXMLValue::Store(XMLArena* arena, const uint8_t* bytes, std::size_t length) {
  Store(arena, bytes != nullptr ? std::vector<uint8_t>(bytes, bytes + length) : std::vector<uint8_t>());
}

void TXMLValue::Store(XMLArena* arena, std::vector<uint8_t> bytes) {
  BinaryData_ = MakeContent<std::vector<uint8_t>>(arena, std::move(bytes));
  ContentOnHeap_ = arena == nullptr;
  Type_ = TXMLValueType::Binary;
}

void TXMLValue::ReleaseStorage() {
  switch (Type_) {
    case TXMLValueType::DateTime: EndContent(DateTime_, ContentOnHeap_); break;
    case TXMLValueType::String: EndContent(String_, ContentOnHeap_); break;
    case TXMLValueType::MultiString: EndContent(Items_, ContentOnHeap_); break;
    case TXMLValueType::Binary: EndContent(BinaryData_, ContentOnHeap_); break;
    default: break;
  }
  Type_ = TXMLValueType::None;
  Int64_ = 0;
}

XMLArena* TXMLValue::TreeArena() const {
  if (OnHeap_ || Parent_ == nullptr) return nullptr;
  return &Parent_->TreeArena();
}

TXMLDateTime TXMLValue::StoredDate() const {
  TXMLDateTime date;
  date.Second = DateTime_->Second;
  date.Minute = DateTime_->Minute;
  date.Hour = DateTime_->Hour;
  date.Day = DateTime_->Day;
  date.Month = DateTime_->Month;
  date.Year = DateTime_->Year;
  return date;
}

namespace {
const std::u16string kNoString;
const std::vector<std::u16string> kNoItems;
const std::vector<uint8_t> kNoBytes;
const TXMLMetadata kNoMetadata;
}  // namespace

const std::u16string& TXMLValue::StringData() const {
  return Type_ == TXMLValueType::String ? *String_ : kNoString;
}

const std::vector<std::u16string>& TXMLValue::Items() const {
  return Type_ == TXMLValueType::MultiString ? *Items_ : kNoItems;
}

const std::vector<uint8_t>& TXMLValue::BinaryData() const {
  return Type_ == TXMLValueType::Binary ? *BinaryData_ : kNoBytes;
}

TXMLMetadata& TXMLValue::GetMetadata() {
  if (Metadata_ == nullptr) {
    Metadata_ = MakeContent<TXMLMetadata>(TreeArena());
    if (!OnHeap_) Metadata_->Value_ = this;
  }
  return *Metadata_;
}

const TXMLMetadata& TXMLValue::GetMetadata() const { return Metadata_ ? *Metadata_ : kNoMetadata; }

// ---- TXMLValue: setters ----
// Each builds the new content before releasing the old: it may be made from the old. Content
// set here lives on the heap, so that changing a value again and again does not grow the arena.

void TXMLValue::SetNone() {
  ReleaseStorage();
  Modified_ = true;
}

void TXMLValue::SetBool(bool flag) {
  ReleaseStorage();
  Store(nullptr, flag);
  Modified_ = true;
}

void TXMLValue::SetInteger(int32_t number) {
  ReleaseStorage();
  Store(nullptr, number);
  Modified_ = true;
}

void TXMLValue::SetInt64(int64_t number) {
  ReleaseStorage();
  Store(nullptr, number);
  Modified_ = true;
}

void TXMLValue::SetFloat(double number) {
  ReleaseStorage();
  Store(nullptr, number);
  Modified_ = true;
}

void TXMLValue::SetDateTime(const TXMLDateTime& date) {
  const TXMLDateTime copy = date;
  ReleaseStorage();
  Store(nullptr, copy);
  Modified_ = true;
}

void TXMLValue::SetString(std::u16string_view text) {
  // `text` may view this value's own storage; copy it before releasing anything.
  auto stored = std::make_unique<std::u16string>(text.substr(0, text.find(u'\0')));
  ReleaseStorage();
  String_ = stored.release();
  ContentOnHeap_ = true;
  Type_ = TXMLValueType::String;
  Modified_ = true;
}

void TXMLValue::SetMultiString(std::vector<std::u16string> items, char16_t quote_char,
                               char16_t delimiter) {
  auto stored = std::make_unique<std::vector<std::u16string>>(std::move(items));
  ReleaseStorage();
  Items_ = stored.release();
  ContentOnHeap_ = true;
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
  auto stored = std::make_unique<std::vector<uint8_t>>(std::move(bytes));
  ReleaseStorage();
  BinaryData_ = stored.release();
  ContentOnHeap_ = true;
  Type_ = TXMLValueType::Binary;
  Modified_ = true;
}

// ---- TXMLValue: path ----

std::u16string TXMLValue::GetPath() const {
  // Collect the key names bottom-up, then join them top-down. A key named like the root adds
  // only the backslash that makes the path absolute.
  std::vector<std::u16string_view> names;
  for (const TXMLKey* key = Parent_; key != nullptr; key = key->GetParent()) {
    names.push_back(key->Name() == kRootKeyName ? std::u16string_view() : key->Name());
  }
  std::u16string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    path += *it;
    path += u'\\';
  }
  path += Name();
  return path;
}

// ---- TXMLKey ----

TXMLKey::TXMLKey(std::u16string_view name) : Arena_(std::make_unique<XMLArena>()) {
  Name_ = CopyName(Arena_.get(), name);
  NameSize_ = static_cast<uint32_t>(name.size());
}

TXMLKey::TXMLKey(XMLArena& arena, std::u16string_view name, TXMLKey* parent) : Parent_(parent) {
  Name_ = CopyName(&arena, name);
  NameSize_ = static_cast<uint32_t>(name.size());
}

TXMLKey::~TXMLKey() {
  // Sub-keys first, then values; the arena (a top key's) last, with nothing left in it.
  Keys_.clear();
  Values_.clear();
}

XMLArena& TXMLKey::TreeArena() {
  TXMLKey* top = this;
  while (top->Parent_ != nullptr) top = top->Parent_;
  return *top->Arena_;
}

TXMLKey* TXMLKey::AddKey(std::u16string_view name) {
  XMLArena& arena = TreeArena();
  XMLKeys::Owned key(new (arena.Allocate(sizeof(TXMLKey), alignof(TXMLKey))) TXMLKey(arena, name, this));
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

TXMLValue* TXMLKey::Insert(XMLValues::Owned value) { return PlaceIn(Values_, std::move(value)); }

TXMLValue* TXMLKey::AddValue(std::u16string_view name) { return Insert(MakeValue(name)); }
TXMLValue* TXMLKey::AddValue(std::u16string_view name, bool flag) { return Insert(MakeValue(name, flag)); }
TXMLValue* TXMLKey::AddValue(std::u16string_view name, int32_t number) { return Insert(MakeValue(name, number)); }
TXMLValue* TXMLKey::AddValue(std::u16string_view name, int64_t number) { return Insert(MakeValue(name, number)); }
TXMLValue* TXMLKey::AddValue(std::u16string_view name, double number) { return Insert(MakeValue(name, number)); }
TXMLValue* TXMLKey::AddValue(std::u16string_view name, const TXMLDateTime& date) {
  return Insert(MakeValue(name, date));
}
TXMLValue* TXMLKey::AddValue(std::u16string_view name, std::u16string text) {
  return Insert(MakeValue(name, std::move(text)));
}
TXMLValue* TXMLKey::AddValue(std::u16string_view name, const char16_t* text) { return Insert(MakeValue(name, text)); }
TXMLValue* TXMLKey::AddValue(std::u16string_view name, std::vector<std::u16string> items, char16_t quote_char,
                             char16_t delimiter) {
  return Insert(MakeValue(name, std::move(items), quote_char, delimiter));
}
TXMLValue* TXMLKey::AddValue(std::u16string_view name, const uint8_t* bytes, std::size_t length) {
  return Insert(MakeValue(name, bytes, length));
}
TXMLValue* TXMLKey::AddValue(std::u16string_view name, std::vector<uint8_t> bytes) {
  return Insert(MakeValue(name, std::move(bytes)));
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
  // The moved entries stay where they lie: this tree shares the memory of `from`'s tree first.
  XMLArena& into = TreeArena();
  XMLArena& source = from.TreeArena();
  if (&into != &source) into.Share(source);
  MergeInto(Values_, from.Values_, [this](TXMLValue& value) { value.Parent_ = this; });
  MergeInto(Keys_, from.Keys_, [this](TXMLKey& key) { key.Parent_ = this; });
}

// ---- XMLKeyBuilder ----

namespace {

// Sorts by name, keeping of each name the entry that came last.
template <class Owned>
void SortKeepingLast(std::vector<Owned>& array) {
  auto strictly_before = [](const auto& a, const auto& b) { return a->Name() < b->Name(); };
  if (std::adjacent_find(array.begin(), array.end(), [](const auto& a, const auto& b) {
        return !(a->Name() < b->Name());
      }) == array.end()) {
    return;  // already in order, every name once: the usual file
  }
  std::stable_sort(array.begin(), array.end(), strictly_before);
  std::vector<Owned> replaced;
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

TXMLKey* XMLKeyBuilder::AppendKey(TXMLKey& parent, std::u16string_view name) {
  XMLArena& arena = parent.TreeArena();
  AppendTo(parent.Keys_,
           XMLKeys::Owned(new (arena.Allocate(sizeof(TXMLKey), alignof(TXMLKey))) TXMLKey(arena, name, &parent)));
  return parent.Keys_.back().get();
}

void XMLKeyBuilder::Finish(TXMLKey& key) {
  SortKeepingLast(key.Values_);
  SortKeepingLast(key.Keys_);
  // A file's keys mostly stay as read: the room kept for growth would be a large part of them.
  if (key.Values_.capacity() - key.Values_.size() > 2) key.Values_.shrink_to_fit();
  if (key.Keys_.capacity() - key.Keys_.size() > 2) key.Keys_.shrink_to_fit();
}

TXMLMetadata& XMLKeyBuilder::StartMetadata(TXMLValue& value, std::u16string_view text, std::size_t meta_attributes) {
  TXMLMetadata& block = value.GetMetadata();
  block.Text_.Assign(block.TreeArena(), text);
  block.MetaAttributes_.reserve(meta_attributes);
  return block;
}

TXMLMetaAttribute* XMLKeyBuilder::SetMetaAttributeText(TXMLMetadata& block, std::u16string_view name,
                                                       std::u16string_view text) {
  TXMLMetaAttribute* attribute = block.FindOrCreate(name);
  attribute->Text_.Assign(block.TreeArena(), text);
  return attribute;
}

void XMLKeyBuilder::AddAttribute(TXMLMetadata& block, TXMLMetaAttribute& meta, std::u16string_view name,
                                 std::u16string_view text) {
  meta.Add(block.TreeArena(), name, text);
}

}  // namespace xmlsettings
