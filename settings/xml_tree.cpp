// The settings tree: keys, values, metadata blocks and meta-attributes.
#include "settings/xml_tree.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <memory>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace xmlsettings {

namespace {

// The most attributes a meta-attribute and meta-attributes a block hold: their counts share a
// word with a flag.
constexpr uint32_t kMostEntries = 0x7FFFFFFF;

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

// The first room a key's array takes: a key mostly holds several entries, and growing one by one
// from nothing would cost an allocation at each of 1, 2, 4 and 8 entries.
constexpr std::size_t kFirstRoom = 8;

// Puts `entry` into its place in a sorted array, replacing (and destroying) one of the same
// name; returns it. Entries mostly arrive in name order (a file is written so), which appends.
template <class Owned>
auto* PlaceIn(XMLEntryArray<Owned>& array, Owned entry) {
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
void MergeInto(XMLEntryArray<Owned>& into, XMLEntryArray<Owned>& from, Adopt adopt) {
  for (auto& entry : from) adopt(*entry);
  if (into.empty()) {
    into.swap(from);
    return;
  }
  XMLEntryArray<Owned> merged;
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

TXMLMetaAttribute::~TXMLMetaAttribute() {
  if (Attributes_ == nullptr) return;
  if (AttributesOnHeap_) {
    delete[] Attributes_;
  } else {
    std::destroy_n(Attributes_, AttributeRoom_);
  }
}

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

int TXMLMetaAttribute::Add(XMLArena* arena, std::u16string_view name, std::u16string_view text, bool shared) {
  XMLAttribute* const last = Attributes_ + AttributeCount_;
  auto* at = const_cast<XMLAttribute*>(AttributeLowerBound(Attributes_, last, name));
  if (at != last && at->name.View() == name) return -1;
  const auto index = static_cast<std::size_t>(at - Attributes_);
  XMLAttribute added;
  if (shared) {
    added.name.Share(name);
    added.text.Share(text);
  } else {
    added.name.Assign(arena, name);
    added.text.Assign(arena, text);
  }
  if (AttributeCount_ == AttributeRoom_) {
    // A file's meta-attribute mostly has one or two attributes: the arena's array starts with
    // one slot, the heap's with four; each doubles when full.
    if (AttributeRoom_ >= kMostEntries / 2) throw std::length_error("too many attributes");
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
    AttributeRoom_ = room & kMostEntries;
    AttributeCount_ = count & kMostEntries;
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

TXMLMetadata::~TXMLMetadata() {
  if (MetaAttributes_ == nullptr) return;
  std::destroy_n(MetaAttributes_, MetaAttributeRoom_);
  if (MetaAttributesOnHeap_) ::operator delete(MetaAttributes_);
}

void TXMLMetadata::Regrow(XMLArena* arena, uint32_t room) {
  using Owned = XMLMetaAttributes::Owned;
  void* memory = arena != nullptr ? arena->Allocate(room * sizeof(Owned), alignof(Owned))
                                  : ::operator new(room * sizeof(Owned));
  auto* grown = static_cast<Owned*>(memory);
  std::uninitialized_value_construct_n(grown, room);
  std::move(MetaAttributes_, MetaAttributes_ + MetaAttributeCount_, grown);
  if (MetaAttributes_ != nullptr) {
    std::destroy_n(MetaAttributes_, MetaAttributeRoom_);
    if (MetaAttributesOnHeap_) ::operator delete(MetaAttributes_);
  }
  MetaAttributes_ = grown;
  MetaAttributeRoom_ = room & kMostEntries;
  MetaAttributesOnHeap_ = arena == nullptr;
}

void XMLMetaAttributeDelete::operator()(TXMLMetaAttribute* attribute) const {
  if (attribute->OnHeap_) {
    delete attribute;
  } else {
    attribute->~TXMLMetaAttribute();
  }
}

XMLArena* TXMLMetadata::TreeArena() const { return Value_ != nullptr ? Value_->TreeArena() : nullptr; }

TXMLMetaAttribute* TXMLMetadata::FindOrCreate(XMLArena* arena, std::u16string_view name, bool shared) {
  const std::span<XMLMetaAttributes::Owned> slots = MetaAttributeSlots();
  auto it = LowerBound(slots, name);
  if (it != slots.end() && (*it)->Name() == name) return it->get();
  const auto index = static_cast<std::size_t>(it - slots.begin());
  XMLMetaAttributes::Owned attribute(arena != nullptr ? arena->Make<TXMLMetaAttribute>() : new TXMLMetaAttribute());
  attribute->OnHeap_ = arena == nullptr;
  if (shared) {
    attribute->Name_.Share(name);
  } else {
    attribute->Name_.Assign(arena, name);
  }
  // A block mostly has one to three meta-attributes; a heap array starts with four slots.
  if (MetaAttributeCount_ == MetaAttributeRoom_) {
    if (MetaAttributeRoom_ >= kMostEntries / 2) throw std::length_error("too many meta-attributes");
    Regrow(nullptr, MetaAttributeRoom_ < 2 ? 4 : 2 * MetaAttributeRoom_);
  }
  std::move_backward(MetaAttributes_ + index, MetaAttributes_ + MetaAttributeCount_,
                     MetaAttributes_ + MetaAttributeCount_ + 1);
  MetaAttributes_[index] = std::move(attribute);
  ++MetaAttributeCount_;
  return MetaAttributes_[index].get();
}

TXMLMetaAttribute* TXMLMetadata::SetMetaAttributeText(std::u16string_view name, std::u16string text) {
  TXMLMetaAttribute* attribute = FindOrCreate(TreeArena(), name, /*shared=*/false);
  attribute->SetText(std::move(text));
  return attribute;
}

TXMLMetaAttribute* TXMLMetadata::AddMetaAttributeValue(std::u16string_view name,
                                                       std::u16string_view attr_name,
                                                       std::u16string_view attr_text) {
  XMLArena* arena = TreeArena();
  TXMLMetaAttribute* attribute = FindOrCreate(arena, name, /*shared=*/false);
  // A new attribute is never replaced later, so it may lie in the arena.
  attribute->Add(arena, attr_name, attr_text);
  return attribute;
}

TXMLMetaAttribute* TXMLMetadata::GetMetaAttribute(int index) {
  const std::span<XMLMetaAttributes::Owned> slots = MetaAttributeSlots();
  auto it = EntryAt(slots, index);
  return it == slots.end() ? nullptr : it->get();
}

const TXMLMetaAttribute* TXMLMetadata::GetMetaAttribute(int index) const {
  const std::span<XMLMetaAttributes::Owned> slots = MetaAttributeSlots();
  auto it = EntryAt(slots, index);
  return it == slots.end() ? nullptr : it->get();
}

std::u16string TXMLMetadata::GetMetaAttributeName(int index) const {
  const std::span<XMLMetaAttributes::Owned> slots = MetaAttributeSlots();
  auto it = EntryAt(slots, index);
  return it == slots.end() ? std::u16string() : std::u16string((*it)->Name());
}

std::u16string TXMLMetadata::GetMetaAttributeText(int index) const {
  const std::span<XMLMetaAttributes::Owned> slots = MetaAttributeSlots();
  auto it = EntryAt(slots, index);
  return it == slots.end() ? std::u16string() : std::u16string((*it)->Text());
}

int TXMLMetadata::GetMetaAttributeCount() const { return static_cast<int>(MetaAttributeCount_); }

TXMLMetaAttribute* TXMLMetadata::FindMetaAttribute(std::u16string_view name) {
  const std::span<XMLMetaAttributes::Owned> slots = MetaAttributeSlots();
  return FindIn(slots, name);
}

const TXMLMetaAttribute* TXMLMetadata::FindMetaAttribute(std::u16string_view name) const {
  const std::span<XMLMetaAttributes::Owned> slots = MetaAttributeSlots();
  return FindIn(slots, name);
}

// ---- TXMLValue: construction and storage ----

// A loaded tree holds many values: each takes this much of its arena besides its name and texts.
// Windows compilers give a bit-field a whole unit of its declared type: one word more there.
#if defined(_WIN32)
static_assert(sizeof(TXMLValue) <= 56, "a value holds its name, one type's storage and a few links");
#else
static_assert(sizeof(TXMLValue) <= 48, "a value holds its name, one type's storage and a few links");
// And one value in a few has a metadata block with one or two meta-attributes.
static_assert(sizeof(TXMLMetadata) <= 40 && sizeof(TXMLMetaAttribute) <= 48, "flags share the counts' words");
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

// A value's content block of `bytes`, made before anything of the value changes (it may be
// made from the value's old content): in `arena`, or on the heap when there is none. No content
// takes no block.
struct ContentBlock {
  void* at = nullptr;
  uint32_t size = 0;  // ContentSize_: code units, items or bytes
  bool on_heap = false;
};

uint32_t ContentSize(std::size_t size) {
  if (size > UINT32_MAX) throw std::length_error("content too long");
  return static_cast<uint32_t>(size);
}

ContentBlock AllocateContent(XMLArena* arena, std::size_t bytes, std::size_t alignment, std::size_t size) {
  ContentBlock block{nullptr, ContentSize(size), false};
  if (bytes == 0) return block;
  if (arena != nullptr) {
    block.at = arena->Allocate(bytes, alignment);
  } else {
    block.at = ::operator new(bytes);
    block.on_heap = true;
  }
  return block;
}

void FreeContent(const void* block, bool on_heap) {
  if (on_heap) ::operator delete(const_cast<void*>(block));
}

ContentBlock TextBlock(XMLArena* arena, std::u16string_view text) {
  ContentBlock block = AllocateContent(arena, text.size() * sizeof(char16_t), alignof(char16_t), text.size());
  if (!text.empty()) std::memcpy(block.at, text.data(), text.size() * sizeof(char16_t));
  return block;
}

ContentBlock BytesBlock(XMLArena* arena, const uint8_t* bytes, std::size_t length) {
  if (bytes == nullptr) length = 0;
  ContentBlock block = AllocateContent(arena, length, 1, length);
  if (length > 0) std::memcpy(block.at, bytes, length);
  return block;
}

// The items of a MultiString in one block: their spans, then their texts (XMLItemList).
template <class Items>
ContentBlock ItemsBlock(XMLArena* arena, const Items& items) {
  std::size_t units = 0;
  for (const auto& item : items) units += item.size();
  ContentSize(units);  // every offset fits its span
  const std::size_t spans = items.size() * sizeof(XMLItemSpan);
  ContentBlock block = AllocateContent(arena, spans + units * sizeof(char16_t), alignof(XMLItemSpan), items.size());
  if (block.at == nullptr) return block;
  auto* span = static_cast<XMLItemSpan*>(block.at);
  auto* texts = reinterpret_cast<char16_t*>(static_cast<char*>(block.at) + spans);
  uint32_t offset = 0;
  for (const auto& item : items) {
    *span++ = {offset, static_cast<uint32_t>(item.size())};
    if (!item.empty()) std::memcpy(texts + offset, item.data(), item.size() * sizeof(char16_t));
    offset += static_cast<uint32_t>(item.size());
  }
  return block;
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
  Store(nullptr, std::u16string_view(text));
}
TXMLValue::TXMLValue(std::u16string_view name, const char16_t* text) : TXMLValue(nullptr, name) {
  Store(nullptr, text);
}
TXMLValue::TXMLValue(std::u16string_view name, std::vector<std::u16string> items, char16_t quote_char,
                     char16_t delimiter)
    : TXMLValue(nullptr, name) {
  Store(nullptr, items, quote_char, delimiter);
}
TXMLValue::TXMLValue(std::u16string_view name, const uint8_t* bytes, std::size_t length) : TXMLValue(nullptr, name) {
  Store(nullptr, bytes, length);
}
TXMLValue::TXMLValue(std::u16string_view name, std::vector<uint8_t> bytes) : TXMLValue(nullptr, name) {
  Store(nullptr, bytes);
}

TXMLValue::~TXMLValue() {
  // What the storage holds goes; the value's own fields are left as they are, as its memory
  // goes too (a tree's values are destroyed together, and writing to each would cost a pass).
  switch (Type_) {
    case TXMLValueType::DateTime: EndContent(DateTime_, ContentOnHeap_); break;
    case TXMLValueType::String: FreeContent(String_, ContentOnHeap_); break;
    case TXMLValueType::MultiString: FreeContent(Items_, ContentOnHeap_); break;
    case TXMLValueType::Binary: FreeContent(BinaryData_, ContentOnHeap_); break;
    default: break;
  }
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

void TXMLValue::SetContent(TXMLValueType type, const void* block, uint32_t size, bool on_heap) {
  switch (type) {
    case TXMLValueType::String: String_ = static_cast<const char16_t*>(block); break;
    case TXMLValueType::MultiString: Items_ = static_cast<const XMLItemSpan*>(block); break;
    default: BinaryData_ = static_cast<const uint8_t*>(block); break;
  }
  ContentSize_ = size;
  ContentOnHeap_ = on_heap;
  Type_ = type;
}

void TXMLValue::Store(XMLArena* arena, std::u16string_view text) {
  const ContentBlock block = TextBlock(arena, text);
  SetContent(TXMLValueType::String, block.at, block.size, block.on_heap);
}

void TXMLValue::Store(XMLArena* arena, const char16_t* text) {
  Store(arena, text != nullptr ? std::u16string_view(text) : std::u16string_view());
}

void TXMLValue::Store(XMLArena* arena, const std::vector<std::u16string>& items, char16_t quote_char,
                      char16_t delimiter) {
  const ContentBlock block = ItemsBlock(arena, items);
  SetContent(TXMLValueType::MultiString, block.at, block.size, block.on_heap);
  QuoteChar_ = quote_char;
  Delimiter_ = delimiter;
}

void TXMLValue::Store(XMLArena* arena, std::span<const std::u16string_view> items, char16_t quote_char,
                      char16_t delimiter) {
  const ContentBlock block = ItemsBlock(arena, items);
  SetContent(TXMLValueType::MultiString, block.at, block.size, block.on_heap);
  QuoteChar_ = quote_char;
  Delimiter_ = delimiter;
}

void TXMLValue::Store(XMLArena* arena, const uint8_t* bytes, std::size_t length) {
  const ContentBlock block = BytesBlock(arena, bytes, length);
  SetContent(TXMLValueType::Binary, block.at, block.size, block.on_heap);
}

void TXMLValue::Store(XMLArena* arena, const std::vector<uint8_t>& bytes) { Store(arena, bytes.data(), bytes.size()); }

void TXMLValue::ReleaseStorage() {
  switch (Type_) {
    case TXMLValueType::DateTime: EndContent(DateTime_, ContentOnHeap_); break;
    case TXMLValueType::String: FreeContent(String_, ContentOnHeap_); break;
    case TXMLValueType::MultiString: FreeContent(Items_, ContentOnHeap_); break;
    case TXMLValueType::Binary: FreeContent(BinaryData_, ContentOnHeap_); break;
    default: break;
  }
  Type_ = TXMLValueType::None;
  Int64_ = 0;
  ContentSize_ = 0;
  ContentOnHeap_ = false;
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
const TXMLMetadata kNoMetadata;
}  // namespace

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
  // `text` may view this value's own storage: the copy is made before anything is released.
  const ContentBlock block = TextBlock(nullptr, text.substr(0, text.find(u'\0')));
  ReleaseStorage();
  SetContent(TXMLValueType::String, block.at, block.size, block.on_heap);
  Modified_ = true;
}

void TXMLValue::SetMultiString(std::vector<std::u16string> items, char16_t quote_char,
                               char16_t delimiter) {
  const ContentBlock block = ItemsBlock(nullptr, items);
  ReleaseStorage();
  SetContent(TXMLValueType::MultiString, block.at, block.size, block.on_heap);
  QuoteChar_ = quote_char;
  Delimiter_ = delimiter;
  Modified_ = true;
}

void TXMLValue::SetBinary(const uint8_t* bytes, std::size_t length) {
  // `bytes` may point into this value's own block: the copy is made before it is released.
  const ContentBlock block = BytesBlock(nullptr, bytes, length);
  ReleaseStorage();
  SetContent(TXMLValueType::Binary, block.at, block.size, block.on_heap);
  Modified_ = true;
}

void TXMLValue::SetBinary(std::vector<uint8_t> bytes) { SetBinary(bytes.data(), bytes.size()); }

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

TXMLValue* TXMLKey::AddValue(std::u16string_view name) { return Insert(MakeValue(TreeArena(), name)); }
TXMLValue* TXMLKey::AddValue(std::u16string_view name, bool flag) { return Insert(MakeValue(TreeArena(), name, flag)); }
TXMLValue* TXMLKey::AddValue(std::u16string_view name, int32_t number) { return Insert(MakeValue(TreeArena(), name, number)); }
TXMLValue* TXMLKey::AddValue(std::u16string_view name, int64_t number) { return Insert(MakeValue(TreeArena(), name, number)); }
TXMLValue* TXMLKey::AddValue(std::u16string_view name, double number) { return Insert(MakeValue(TreeArena(), name, number)); }
TXMLValue* TXMLKey::AddValue(std::u16string_view name, const TXMLDateTime& date) {
  return Insert(MakeValue(TreeArena(), name, date));
}
TXMLValue* TXMLKey::AddValue(std::u16string_view name, std::u16string text) {
  return Insert(MakeValue(TreeArena(), name, std::move(text)));
}
TXMLValue* TXMLKey::AddValue(std::u16string_view name, const char16_t* text) { return Insert(MakeValue(TreeArena(), name, text)); }
TXMLValue* TXMLKey::AddValue(std::u16string_view name, std::vector<std::u16string> items, char16_t quote_char,
                             char16_t delimiter) {
  return Insert(MakeValue(TreeArena(), name, std::move(items), quote_char, delimiter));
}
TXMLValue* TXMLKey::AddValue(std::u16string_view name, const uint8_t* bytes, std::size_t length) {
  return Insert(MakeValue(TreeArena(), name, bytes, length));
}
TXMLValue* TXMLKey::AddValue(std::u16string_view name, std::vector<uint8_t> bytes) {
  return Insert(MakeValue(TreeArena(), name, std::move(bytes)));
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

// `a` before `b` in the name order; four code units at a time, as the names of one key mostly
// share a long start ("Value1", "Value2", ...).
bool NameBefore(std::u16string_view a, std::u16string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 4 <= n; i += 4) {
      uint64_t x, y;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) {
        const std::size_t unit = static_cast<std::size_t>(std::countr_zero(x ^ y)) / 16;  // the first that differs
        return a[i + unit] < b[i + unit];
      }
    }
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return a.size() < b.size();
}

// Sorts by name, keeping of each name the entry that came last.
template <class Owned>
void SortKeepingLast(XMLEntryArray<Owned>& array) {
  auto strictly_before = [](const auto& a, const auto& b) { return NameBefore(a->Name(), b->Name()); };
  if (std::adjacent_find(array.begin(), array.end(), [](const auto& a, const auto& b) {
        return !NameBefore(a->Name(), b->Name());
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

// Puts `entry` last in an array of a tree being built, which lies in the tree's arena: made
// there with `room` slots at first, and anew, twice as large, whenever it is full.
template <class Owned>
auto* AppendIn(XMLArena& arena, XMLEntryArray<Owned>& array, Owned entry, std::size_t room) {
  if (array.size() == array.capacity()) array.ReserveIn(arena, array.capacity() == 0 ? room : 2 * array.capacity());
  array.push_back(std::move(entry));
  return array.back().get();
}

}  // namespace

TXMLKey* XMLKeyBuilder::AppendKey(TXMLKey& parent, std::u16string_view name) {
  XMLArena& arena = *arena_;
  XMLKeys::Owned key(new (arena.Allocate(sizeof(TXMLKey), alignof(TXMLKey))) TXMLKey(arena, name, &parent));
  return AppendIn(arena, parent.Keys_, std::move(key), keys_room_);
}

TXMLValue* XMLKeyBuilder::AppendValue(TXMLKey& parent, std::u16string_view name) {
  return AppendIn(*arena_, parent.Values_, parent.MakeValue(*arena_, name), values_room_);
}

void XMLKeyBuilder::Finish(TXMLKey& key) {
  // Counted before the sort drops replaced entries: the room the file's next key will want.
  constexpr std::size_t kMostFirstRoom = 1024;
  if (!key.Values_.empty()) values_room_ = std::min(key.Values_.size(), kMostFirstRoom);
  if (!key.Keys_.empty()) keys_room_ = std::min(key.Keys_.size(), kMostFirstRoom);
  SortKeepingLast(key.Values_);
  SortKeepingLast(key.Keys_);
  // A file's keys mostly stay as read: the room kept for growth would be a large part of them.
  // (Arrays in the arena keep theirs: it cannot be given back on its own.)
  if (key.Values_.capacity() - key.Values_.size() > 2) key.Values_.shrink_to_fit();
  if (key.Keys_.capacity() - key.Keys_.size() > 2) key.Keys_.shrink_to_fit();
}

TXMLMetadata& XMLKeyBuilder::StartMetadata(TXMLValue& value, std::u16string_view text, std::size_t meta_attributes) {
  if (value.Metadata_ == nullptr) {
    value.Metadata_ = arena_->Make<TXMLMetadata>();
    value.Metadata_->Value_ = &value;
  }
  TXMLMetadata& block = *value.Metadata_;
  block.Text_.Share(text);
  if (meta_attributes > block.MetaAttributeRoom_) {
    if (meta_attributes > kMostEntries) throw std::length_error("too many meta-attributes");
    block.Regrow(arena_, static_cast<uint32_t>(meta_attributes));
  }
  return block;
}

TXMLMetaAttribute* XMLKeyBuilder::SetMetaAttributeText(TXMLMetadata& block, std::u16string_view name,
                                                       std::u16string_view text) {
  TXMLMetaAttribute* attribute = block.FindOrCreate(arena_, name, /*shared=*/true);
  attribute->Text_.Share(text);
  return attribute;
}

void XMLKeyBuilder::AddAttribute(TXMLMetaAttribute& meta, std::u16string_view name, std::u16string_view text) {
  meta.Add(arena_, name, text, /*shared=*/true);
}

void XMLKeyBuilder::AddMetadata(TXMLValue& value, std::u16string_view text,
                                std::span<const XMLMetaAttributeTexts> entries) {
  TXMLMetadata& block = StartMetadata(value, text, entries.size());
  for (const XMLMetaAttributeTexts& entry : entries) {
    if (entry.attributes.size() > kMostEntries) throw std::length_error("too many attributes");
    auto* meta = arena_->Make<TXMLMetaAttribute>();
    meta->OnHeap_ = false;
    block.MetaAttributes_[block.MetaAttributeCount_++] = XMLMetaAttributes::Owned(meta);
    meta->Name_.Share(entry.name);
    meta->Text_.Share(entry.text);
    if (entry.attributes.empty()) continue;
    const auto count = static_cast<uint32_t>(entry.attributes.size());
    auto* attributes =
        static_cast<XMLAttribute*>(arena_->Allocate(count * sizeof(XMLAttribute), alignof(XMLAttribute)));
    for (uint32_t i = 0; i < count; ++i) {
      XMLAttribute* attribute = new (attributes + i) XMLAttribute();
      attribute->name.Share(entry.attributes[i].name);
      attribute->text.Share(entry.attributes[i].text);
    }
    meta->Attributes_ = attributes;
    meta->AttributeCount_ = meta->AttributeRoom_ = count & kMostEntries;
    meta->AttributesOnHeap_ = false;
  }
}

}  // namespace xmlsettings
