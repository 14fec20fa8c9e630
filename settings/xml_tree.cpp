// The settings tree: keys and values.
#include "settings/xml_tree.h"

#include <algorithm>
#include <memory>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "settings/xml_entry_lookup.h"

namespace xmlsettings {

using entry_lookup::CountOf;
using entry_lookup::EntryAt;
using entry_lookup::FindIn;
using entry_lookup::LowerBound;

namespace {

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

}  // namespace xmlsettings
