// The settings tree: keys holding sub-keys and typed values, each value with a metadata block.
//
// Ownership is strict: a key owns its sub-keys and values, a value owns its metadata, a
// metadata block owns its meta-attributes. Parent links are plain non-owning pointers. Every
// name list is ordered by the ordinal order of UTF-16 code units (compared as unsigned 16-bit
// numbers, a shorter prefix first), so lookups are exact and case-sensitive, and "index"
// always means the position in that order, counted from 0.
//
// Layout. A key keeps its sub-keys and its values in two sorted arrays of pointers, so that an
// index is one step, a lookup a binary search, and a walk touches consecutive memory; each
// entry's name is stored once, in the entry. Keys, values and meta-attributes are objects of
// their own, so a pointer to one stays valid until that entry is replaced or removed, or its
// owner destroyed, however its siblings come and go. A value stores only what its type needs,
// and its metadata block is allocated when first asked for in a way that may change it.
//
// Memory. A key made with its public constructor is the top of a tree and owns the tree's arena
// (xml_arena.h): the keys and values added below it, their names, their content and their
// metadata blocks are carved out of it, side by side in the order they were added, and go
// together with the tree. A replaced entry is destroyed at once (what it held on the heap goes)
// but its bytes stay in the arena until the tree goes. Content set later by a setter lives on
// the heap and goes when it is replaced; so does a key's array of entries once a setter makes
// it grow (a tree read from a file has its keys' arrays in the arena). MoveEntriesFrom lets the
// receiving tree share the giving tree's arena, so moved entries never move in memory and
// pointers to them stay valid.
// A value made with its public constructor stands alone and keeps everything on the heap.
// A value's text, items or bytes are one block (its accessors hand out views of it); a text in
// the arena never changes in place, so the reader lets entries share the texts a file repeats.
//
// The classes take no locks: one tree must not be read and changed from two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <compare>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/xml_arena.h"

namespace xmlsettings {

// Value type codes. Other codes are "unknown"; nothing in the store creates one.
enum class TXMLValueType : uint32_t {
  None = 1,
  Boolean = 2,
  Integer = 3,
  Int64 = 4,
  Float = 5,
  DateTime = 6,
  String = 7,
  MultiString = 8,
  Binary = 9,
};

// A date and time of plain calendar values (Year 2016, Month 1-12, Day 1-31); nothing checks
// the ranges. The last three fields are never used and stay 0. The raw form is these 36 bytes.
struct TXMLDateTime {
  int32_t Second = 0;
  int32_t Minute = 0;
  int32_t Hour = 0;
  int32_t Day = 0;
  int32_t Month = 0;
  int32_t Year = 0;
  int32_t Reserved[3] = {0, 0, 0};

  bool operator==(const TXMLDateTime&) const = default;
};
static_assert(sizeof(TXMLDateTime) == 36, "the raw form of a date-time is 36 bytes");

class TXMLKey;
class TXMLValue;
class TXMLMetaAttribute;
class XMLKeyBuilder;

// Ends an entry whose memory belongs to its tree's arena: runs its destructor, frees nothing.
struct XMLArenaDestroy {
  template <class Entry>
  void operator()(Entry* entry) const { entry->~Entry(); }
};

// Ends a meta-attribute, which lies in its tree's arena or, in a value on its own, on the heap.
struct XMLMetaAttributeDelete {
  void operator()(TXMLMetaAttribute* attribute) const;
};

// The name order of every list. std::less<> is the code-unit order of std::u16string and lets
// lookups take a std::u16string_view without building a string.
using XMLNameOrder = std::less<>;
// Attributes by name, as a map: what a meta-attribute's attributes compare equal to.
using XMLAttributes = std::map<std::u16string, std::u16string, XMLNameOrder>;

// The most entries one list of the tree holds (a key's sub-keys or values, a block's
// meta-attributes, a meta-attribute's attributes): their counts share a word with a flag.
inline constexpr uint32_t kMostXMLEntries = 0x7FFFFFFF;

// A text of the tree: a copy in its tree's arena (not owned: it goes with the arena) or on the
// heap (owned). Sixteen bytes, where a std::u16string takes thirty-two and a heap block.
class XMLText {
 public:
  XMLText() = default;
  XMLText(XMLText&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        on_heap_(std::exchange(other.on_heap_, false)) {}
  XMLText& operator=(XMLText&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      on_heap_ = std::exchange(other.on_heap_, false);
    }
    return *this;
  }
  ~XMLText() { Release(); }

  std::u16string_view View() const { return {data_, size_}; }
  bool Empty() const { return size_ == 0; }
  // Replaces the text by a copy of `text`, in `arena`, or on the heap when null. `text` may
  // view the old text.
  void Assign(XMLArena* arena, std::u16string_view text);
  // Replaces the text by `text` itself, which lies in the tree's arena and which other entries
  // may share (XMLTextPool): nothing is copied.
  void Share(std::u16string_view text) {
    Release();
    data_ = text.data();
    size_ = static_cast<uint32_t>(text.size());
    on_heap_ = false;
  }

 private:
  void Release() {
    if (on_heap_) delete[] data_;
  }

  const char16_t* data_ = nullptr;
  uint32_t size_ = 0;
  bool on_heap_ = false;
};

// One named string attribute of a meta-attribute.
struct XMLAttribute {
  XMLText name;
  XMLText text;
};

// A read-only view of a meta-attribute's attributes in name order that walks like a map from
// name to text: `for (const auto& [name, text] : attributes)`, `at(name)`, `find(name)`, and
// compares equal to an XMLAttributes map of the same names and texts. It and its iterators stay
// valid while no attribute is added.
class XMLAttributeList {
 public:
  struct value_type {
    std::u16string_view first;
    std::u16string_view second;
  };

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = XMLAttributeList::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    struct pointer {
      value_type entry;
      const value_type* operator->() const { return &entry; }
    };

    const_iterator() = default;
    explicit const_iterator(const XMLAttribute* at) : at_(at) {}
    reference operator*() const { return {at_->name.View(), at_->text.View()}; }
    pointer operator->() const { return {**this}; }
    reference operator[](difference_type n) const { return *(*this + n); }
    const_iterator& operator++() { ++at_; return *this; }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator--() { --at_; return *this; }
    const_iterator operator--(int) { return const_iterator(at_--); }
    const_iterator& operator+=(difference_type n) { at_ += n; return *this; }
    const_iterator& operator-=(difference_type n) { at_ -= n; return *this; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

   private:
    const XMLAttribute* at_ = nullptr;
  };
  using iterator = const_iterator;
  using size_type = std::size_t;

  XMLAttributeList(const XMLAttribute* first, std::size_t count) : first_(first), count_(count) {}

  const_iterator begin() const { return const_iterator(first_); }
  const_iterator end() const { return const_iterator(first_ + count_); }
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  // The attribute of exactly that name, or end().
  const_iterator find(std::u16string_view name) const;
  // The text of the attribute of exactly that name; throws std::out_of_range when there is none.
  std::u16string_view at(std::u16string_view name) const;

  friend bool operator==(const XMLAttributeList& a, const XMLAttributeList& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const value_type& x, const value_type& y) {
             return x.first == y.first && x.second == y.second;
           });
  }
  friend bool operator==(const XMLAttributeList& list, const XMLAttributes& map) {
    return list.size() == map.size() &&
           std::equal(list.begin(), list.end(), map.begin(), [](const value_type& a, const auto& b) {
             return a.first == b.first && a.second == b.second;
           });
  }

 private:
  const XMLAttribute* first_;
  std::size_t count_;
};

// The array of owned entries in which a key keeps its sub-keys or its values: the part of a
// std::vector that the tree uses, with storage that may lie in the tree's arena. A file's reader
// makes each key's arrays there (XMLKeyBuilder), so that loading a file allocates nothing on the
// heap for each key; an array that grows later (a setter adding entries) moves to the heap.
template <class Owned>
class XMLEntryArray {
 public:
  XMLEntryArray() = default;
  XMLEntryArray(const XMLEntryArray&) = delete;
  XMLEntryArray& operator=(const XMLEntryArray&) = delete;
  ~XMLEntryArray() {
    clear();
    Release();
  }

  Owned* begin() { return data_; }
  Owned* end() { return data_ + size_; }
  const Owned* begin() const { return data_; }
  const Owned* end() const { return data_ + size_; }
  const Owned* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  Owned& operator[](std::size_t index) { return data_[index]; }
  Owned& back() { return data_[size_ - 1]; }

  // Room for `room` entries in all, on the heap.
  void reserve(std::size_t room) {
    if (room > capacity_) Regrow(nullptr, room);
  }
  // Room for `room` entries in all, in `arena`, the array's tree's: for building a tree.
  void ReserveIn(XMLArena& arena, std::size_t room) {
    if (room > capacity_) Regrow(&arena, room);
  }
  // Gives back the room beyond the entries held when it lies on the heap.
  void shrink_to_fit() {
    if (on_heap_ && capacity_ > size_) Regrow(nullptr, size_);
  }

  void push_back(Owned entry) {
    if (size_ == capacity_) Regrow(nullptr, GrownRoom());
    new (data_ + size_) Owned(std::move(entry));
    ++size_;
  }
  // Puts `entry` before `at`; returns where it went.
  Owned* insert(Owned* at, Owned entry) {
    const std::size_t index = static_cast<std::size_t>(at - data_);
    push_back(std::move(entry));
    std::rotate(data_ + index, data_ + size_ - 1, data_ + size_);
    return data_ + index;
  }
  // Destroys the entry at `at`; returns where the next one now is.
  Owned* erase(Owned* at) {
    std::move(at + 1, end(), at);
    data_[--size_].~Owned();
    return at;
  }
  // Destroys the entries from `size` on (`size` is at most size()).
  void resize(std::size_t size) {
    // In order: entries mostly lie in memory in the order they were added.
    std::destroy(data_ + size, data_ + size_);
    size_ = static_cast<uint32_t>(size);
  }
  void clear() { resize(0); }

  void swap(XMLEntryArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    const uint32_t capacity = capacity_;
    const bool on_heap = on_heap_;
    capacity_ = other.capacity_;
    on_heap_ = other.on_heap_;
    other.capacity_ = capacity & kMostXMLEntries;
    other.on_heap_ = on_heap;
  }

 private:
  static constexpr std::size_t kFirstRoom = 8;

  std::size_t GrownRoom() const { return capacity_ == 0 ? kFirstRoom : 2 * std::size_t{capacity_}; }

  // Moves the entries to new storage of `room` (not below size()) in `arena`, or on the heap.
  void Regrow(XMLArena* arena, std::size_t room) {
    if (room > kMostXMLEntries) throw std::length_error("too many entries");
    Owned* grown = nullptr;
    if (room > 0) {
      void* memory = arena != nullptr ? arena->Allocate(room * sizeof(Owned), alignof(Owned))
                                      : ::operator new(room * sizeof(Owned));
      grown = static_cast<Owned*>(memory);
    }
    for (uint32_t i = 0; i < size_; ++i) {
      new (grown + i) Owned(std::move(data_[i]));
      data_[i].~Owned();
    }
    Release();
    data_ = grown;
    capacity_ = static_cast<uint32_t>(room) & kMostXMLEntries;
    on_heap_ = arena == nullptr && grown != nullptr;
  }

  void Release() {
    if (on_heap_) ::operator delete(data_);
  }

  Owned* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ : 31 = 0;
  bool on_heap_ : 1 = false;
};

// A read-only view of a sorted array of owned entries that walks like a map from name to
// entry: each element has `first` (the entry's name) and `second` (the owning pointer), so
// `for (const auto& [name, entry] : view)` and `it->second.get()` work. Entries may be changed
// through it; the array may not. A view and its iterators stay valid while the array is not
// changed (an entry added or removed).
template <class Entry, class Deleter = XMLArenaDestroy>
class XMLEntries {
 public:
  using Owned = std::unique_ptr<Entry, Deleter>;
  using Array = XMLEntryArray<Owned>;

  struct value_type {
    std::u16string_view first;
    const Owned& second;
  };

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = XMLEntries::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    struct pointer {
      value_type entry;
      const value_type* operator->() const { return &entry; }
    };

    const_iterator() = default;
    explicit const_iterator(const Owned* at) : at_(at) {}
    reference operator*() const { return {(*at_)->Name(), *at_}; }
    pointer operator->() const { return {**this}; }
    reference operator[](difference_type n) const { return *(*this + n); }
    const_iterator& operator++() { ++at_; return *this; }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator--() { --at_; return *this; }
    const_iterator operator--(int) { return const_iterator(at_--); }
    const_iterator& operator+=(difference_type n) { at_ += n; return *this; }
    const_iterator& operator-=(difference_type n) { at_ -= n; return *this; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

   private:
    const Owned* at_ = nullptr;
  };
  using iterator = const_iterator;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;
  using reverse_iterator = const_reverse_iterator;
  using size_type = std::size_t;

  explicit XMLEntries(const Array& array) : first_(array.data()), count_(array.size()) {}
  XMLEntries(const Owned* first, std::size_t count) : first_(first), count_(count) {}

  const_iterator begin() const { return const_iterator(first_); }
  const_iterator end() const { return const_iterator(first_ + count_); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  // The entry of exactly that name, or end().
  const_iterator find(std::u16string_view name) const;
  // The entry of exactly that name; throws std::out_of_range when there is none.
  const Owned& at(std::u16string_view name) const;

 private:
  const Owned* first_;
  std::size_t count_;
};

// Where one item of a MultiString lies among the item texts of its value's storage.
struct XMLItemSpan {
  uint32_t offset;  // in code units, from the first item's text
  uint32_t size;
};

// A read-only view of a MultiString's items in order, each a std::u16string_view; compares
// equal to a std::vector<std::u16string> of the same texts. The storage is one block: the
// spans, then the item texts one after the other. A view and its iterators stay valid while the
// value keeps its content.
class XMLItemList {
 public:
  using value_type = std::u16string_view;
  using size_type = std::size_t;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::u16string_view;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    struct pointer {
      value_type item;
      const value_type* operator->() const { return &item; }
    };

    const_iterator() = default;
    const_iterator(const XMLItemSpan* at, const char16_t* texts) : at_(at), texts_(texts) {}
    reference operator*() const { return {texts_ + at_->offset, at_->size}; }
    pointer operator->() const { return {**this}; }
    reference operator[](difference_type n) const { return *(*this + n); }
    const_iterator& operator++() { ++at_; return *this; }
    const_iterator operator++(int) { const_iterator old = *this; ++at_; return old; }
    const_iterator& operator--() { --at_; return *this; }
    const_iterator operator--(int) { const_iterator old = *this; --at_; return old; }
    const_iterator& operator+=(difference_type n) { at_ += n; return *this; }
    const_iterator& operator-=(difference_type n) { at_ -= n; return *this; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

   private:
    const XMLItemSpan* at_ = nullptr;
    const char16_t* texts_ = nullptr;
  };
  using iterator = const_iterator;

  XMLItemList() = default;
  explicit XMLItemList(const XMLItemSpan* spans, std::size_t count) : spans_(spans), count_(count) {}

  const_iterator begin() const { return const_iterator(spans_, Texts()); }
  const_iterator end() const { return const_iterator(spans_ + count_, Texts()); }
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  std::u16string_view operator[](std::size_t index) const { return begin()[static_cast<std::ptrdiff_t>(index)]; }
  // The items as strings of their own.
  std::vector<std::u16string> ToVector() const { return std::vector<std::u16string>(begin(), end()); }

  friend bool operator==(const XMLItemList& a, const XMLItemList& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const XMLItemList& list, const std::vector<std::u16string>& items) {
    return list.size() == items.size() &&
           std::equal(list.begin(), list.end(), items.begin(),
                      [](std::u16string_view a, const std::u16string& b) { return a == b; });
  }

 private:
  const char16_t* Texts() const { return reinterpret_cast<const char16_t*>(spans_ + count_); }

  const XMLItemSpan* spans_ = nullptr;
  std::size_t count_ = 0;
};

using XMLKeys = XMLEntries<TXMLKey>;
using XMLValues = XMLEntries<TXMLValue>;
using XMLMetaAttributes = XMLEntries<TXMLMetaAttribute, XMLMetaAttributeDelete>;

// The default MultiString quote character (") and item delimiter (,).
inline constexpr char16_t kDefaultQuoteChar = u'"';
inline constexpr char16_t kDefaultDelimiter = u',';

// Name of the root key of every settings tree.
inline constexpr std::u16string_view kRootKeyName = u"$$$Root$$$";

// One named entry of a metadata block: a text and named string attributes. In a tree, its
// name and attributes lie in the tree's arena; a text set later lives on the heap.
class TXMLMetaAttribute {
 public:
  TXMLMetaAttribute() = default;
  ~TXMLMetaAttribute();
  TXMLMetaAttribute(const TXMLMetaAttribute&) = delete;
  TXMLMetaAttribute& operator=(const TXMLMetaAttribute&) = delete;

  // Adds the attribute when the name is new and returns the attribute count after the
  // addition minus 1 (a count, not a position); returns -1 and changes nothing when an
  // attribute of that name exists (it keeps its text).
  int AddAttribute(std::u16string_view name, std::u16string_view text);
  // Name / text of the attribute at `index` in name order; empty text when out of range.
  std::u16string GetAttributeName(int index) const;
  std::u16string GetAttributeValue(int index) const;
  int GetAttributeCount() const;

  // The meta-attribute's own text.
  std::u16string GetText() const { return std::u16string(Text_.View()); }
  void SetText(std::u16string text) { Text_.Assign(nullptr, text); }

  // For walking without copies (writer, change monitor).
  XMLAttributeList Attributes() const { return XMLAttributeList(Attributes_, AttributeCount_); }
  std::u16string_view Text() const { return Text_.View(); }
  // Its name in the metadata block that holds it; empty when made on its own.
  std::u16string_view Name() const { return Name_.View(); }

 private:
  friend class TXMLMetadata;            // names it
  friend struct XMLMetaAttributeDelete;  // knows where it lies
  friend class XMLKeyBuilder;           // fills it from a file

  // AddAttribute with the attribute's texts and a grown array in `arena` (null: the heap).
  // With `shared` the texts lie in the arena already and are not copied.
  int Add(XMLArena* arena, std::u16string_view name, std::u16string_view text, bool shared = false);
  void ReleaseAttributes();

  XMLText Name_;
  XMLText Text_;
  XMLAttribute* Attributes_ = nullptr;  // AttributeRoom_ slots, the first AttributeCount_ in use
  // The flags share the counts' words: a file holds a block of metadata for many values.
  uint32_t AttributeCount_ : 31 = 0;
  bool OnHeap_ : 1 = true;
  uint32_t AttributeRoom_ : 31 = 0;
  bool AttributesOnHeap_ : 1 = false;
};

// The metadata block of one value: its own text and meta-attributes by name. The store keeps
// it for the file and never interprets it.
class TXMLMetadata {
 public:
  TXMLMetadata() = default;
  ~TXMLMetadata();
  TXMLMetadata(const TXMLMetadata&) = delete;
  TXMLMetadata& operator=(const TXMLMetadata&) = delete;

  // Finds or creates the meta-attribute `name` and sets its text; returns it (never null).
  TXMLMetaAttribute* SetMetaAttributeText(std::u16string_view name, std::u16string text);
  // Finds or creates the meta-attribute `name`, then AddAttribute(attr_name, attr_text) on it
  // (an existing attribute keeps its text; the meta-attribute keeps its text); returns it.
  TXMLMetaAttribute* AddMetaAttributeValue(std::u16string_view name, std::u16string_view attr_name,
                                           std::u16string_view attr_text);
  // The meta-attribute at `index` in name order, or null when out of range.
  TXMLMetaAttribute* GetMetaAttribute(int index);
  const TXMLMetaAttribute* GetMetaAttribute(int index) const;
  // Its name / its text; empty text when out of range.
  std::u16string GetMetaAttributeName(int index) const;
  std::u16string GetMetaAttributeText(int index) const;
  int GetMetaAttributeCount() const;
  // The meta-attribute of exactly that name, or null.
  TXMLMetaAttribute* FindMetaAttribute(std::u16string_view name);
  const TXMLMetaAttribute* FindMetaAttribute(std::u16string_view name) const;

  // The block's own text; starts empty.
  std::u16string GetText() const { return std::u16string(Text_.View()); }
  void SetText(std::u16string text) { Text_.Assign(nullptr, text); }

  // For walking without copies (writer, change monitor).
  XMLMetaAttributes MetaAttributes() const { return XMLMetaAttributes(MetaAttributes_, MetaAttributeCount_); }
  std::u16string_view Text() const { return Text_.View(); }
  // True when it holds neither a text nor a meta-attribute.
  bool Empty() const { return Text_.Empty() && MetaAttributeCount_ == 0; }

 private:
  friend class TXMLValue;      // makes blocks that know their value
  friend class XMLKeyBuilder;  // fills blocks from a file

  // A new meta-attribute goes to `arena` (null: the heap); with `shared` its name lies there
  // already.
  TXMLMetaAttribute* FindOrCreate(XMLArena* arena, std::u16string_view name, bool shared);
  // The arena of the value's tree; null for a block or value on its own.
  XMLArena* TreeArena() const;
  std::span<XMLMetaAttributes::Owned> MetaAttributeSlots() const { return {MetaAttributes_, MetaAttributeCount_}; }
  // Room for `room` meta-attributes in all, in `arena` (null: the heap); those held move there.
  void Regrow(XMLArena* arena, uint32_t room);

  // The meta-attributes by name: MetaAttributeRoom_ slots, the first MetaAttributeCount_ in
  // use. A file's reader makes the array in the tree's arena at its exact size; one that grows
  // later goes to the heap.
  XMLMetaAttributes::Owned* MetaAttributes_ = nullptr;
  uint32_t MetaAttributeCount_ = 0;
  uint32_t MetaAttributeRoom_ : 31 = 0;
  bool MetaAttributesOnHeap_ : 1 = false;  // shares the room's word
  XMLText Text_;
  // The value whose block this is, when it is in a tree: new meta-attributes go to its tree's
  // arena (found anew each time, as the value may have moved to another tree).
  const TXMLValue* Value_ = nullptr;
};

// A named, typed value. It holds the storage of its current type only. Constructors store the
// content as given, set Modified false and leave no parent.
// Every setter: drops the binary data when the value was Binary, clears the MultiString items
// (SetMultiString replaces them), sets the type and content, and sets Modified true.
class TXMLValue {
 public:
  explicit TXMLValue(std::u16string_view name);                      // None
  TXMLValue(std::u16string_view name, bool flag);                    // Boolean
  TXMLValue(std::u16string_view name, int32_t number);               // Integer
  TXMLValue(std::u16string_view name, int64_t number);               // Int64
  TXMLValue(std::u16string_view name, double number);                // Float
  TXMLValue(std::u16string_view name, const TXMLDateTime& date);     // DateTime (six fields)
  TXMLValue(std::u16string_view name, std::u16string text);          // String, kept whole
  TXMLValue(std::u16string_view name, const char16_t* text);         // String (not Boolean)
  TXMLValue(std::u16string_view name, std::vector<std::u16string> items,
            char16_t quote_char = kDefaultQuoteChar,
            char16_t delimiter = kDefaultDelimiter);                 // MultiString, kept whole
  TXMLValue(std::u16string_view name, const uint8_t* bytes, std::size_t length);  // Binary
  TXMLValue(std::u16string_view name, std::vector<uint8_t> bytes);   // Binary
  ~TXMLValue();
  TXMLValue(const TXMLValue&) = delete;
  TXMLValue& operator=(const TXMLValue&) = delete;

  std::u16string GetName() const { return std::u16string(Name()); }
  std::u16string_view Name() const { return {Name_, NameSize_}; }  // without a copy
  TXMLValueType GetType() const { return Type_; }
  TXMLKey* GetParent() const { return Parent_; }
  // The value's metadata block, allocated on the first call; its address stays the same.
  TXMLMetadata& GetMetadata();
  // The block, or a shared empty one when none was ever allocated.
  const TXMLMetadata& GetMetadata() const;
  // True when a metadata block was allocated (it may still be empty).
  bool HasMetadata() const { return Metadata_ != nullptr; }
  // The quote character / delimiter as a one-character text (also when it is code 0).
  std::u16string GetQuoteChar() const { return std::u16string(1, QuoteChar_); }
  std::u16string GetDelimiter() const { return std::u16string(1, Delimiter_); }
  char16_t QuoteChar() const { return QuoteChar_; }
  char16_t Delimiter() const { return Delimiter_; }
  // "\"-joined key names from below the root down to the value's name, with a leading "\"
  // when the top key is the root ("\A\B\Size"); the bare name when the value has no parent.
  std::u16string GetPath() const;

  void SetNone();
  void SetBool(bool flag);
  void SetInteger(int32_t number);
  void SetInt64(int64_t number);
  void SetFloat(double number);
  void SetDateTime(const TXMLDateTime& date);  // copies the six used fields
  void SetString(std::u16string_view text);    // keeps the text up to its first code unit 0
  void SetMultiString(std::vector<std::u16string> items, char16_t quote_char,
                      char16_t delimiter);     // items kept whole
  void SetBinary(const uint8_t* bytes, std::size_t length);  // null bytes: no data
  void SetBinary(std::vector<uint8_t> bytes);
  void SetModified(bool modified) { Modified_ = modified; }
  // True when a setter ran since construction or the last SetModified(false).
  bool Modified() const { return Modified_; }

  // "None", "Boolean", ... "Binary"; "Unknown" for any other code.
  std::u16string GetTypeName() const;
  // Conversions to other types; see value_text.h for the rules of each type.
  bool GetAsBool() const;
  int32_t GetAsInteger() const;
  int64_t GetAsInt64() const;
  double GetAsFloat() const;
  // Zeroes the six fields of *date, then fills them by type; does nothing when date is null.
  void GetAsDateTime(TXMLDateTime* date) const;
  std::vector<std::u16string> GetAsMultiString() const;
  // The file text form of the value.
  std::u16string GetAsString() const;
  // The file text form with each part cut at its first code unit 0 and code-0 quote
  // characters and delimiters left out: the text callers get.
  std::u16string GetAsText() const;
  // The raw byte form. With a null buffer sets size to -1; otherwise writes the raw form into
  // the buffer, which must be large enough, and sets size to its length (unchanged for an
  // unknown type). Prefer GetRawBytes, which cannot overrun.
  void GetRawData(uint8_t* buffer, int32_t& size) const;
  // The raw byte form; empty for an unknown type.
  std::vector<uint8_t> GetRawBytes() const;

  // Storage of the current type, for walking without copies; empty for any other type. The
  // views stay valid while the value keeps its content (until a setter or its destruction).
  std::u16string_view StringData() const {
    return Type_ == TXMLValueType::String ? std::u16string_view(String_, ContentSize_) : std::u16string_view();
  }
  XMLItemList Items() const {
    return Type_ == TXMLValueType::MultiString ? XMLItemList(Items_, ContentSize_) : XMLItemList();
  }
  std::span<const uint8_t> BinaryData() const {
    return Type_ == TXMLValueType::Binary ? std::span<const uint8_t>(BinaryData_, ContentSize_)
                                          : std::span<const uint8_t>();
  }
  std::size_t BinaryLength() const { return BinaryData().size(); }

 private:
  friend class TXMLKey;        // makes values in its tree's arena, sets Parent_ on insertion
  friend class XMLKeyBuilder;  // likewise

  // The six used fields of a date-time.
  struct DateFields {
    int32_t Second, Minute, Hour, Day, Month, Year;
  };

  // A value whose name, content and metadata come from `arena`, or from the heap when null.
  TXMLValue(XMLArena* arena, std::u16string_view name);

  // Store the content of a new value; none of them marks it modified. `arena` as above.
  void Store(XMLArena* arena);
  void Store(XMLArena* arena, bool flag);
  void Store(XMLArena* arena, int32_t number);
  void Store(XMLArena* arena, int64_t number);
  void Store(XMLArena* arena, double number);
  void Store(XMLArena* arena, const TXMLDateTime& date);
  void Store(XMLArena* arena, std::u16string_view text);
  void Store(XMLArena* arena, const char16_t* text);
  void Store(XMLArena* arena, const std::vector<std::u16string>& items, char16_t quote_char, char16_t delimiter);
  void Store(XMLArena* arena, std::span<const std::u16string_view> items, char16_t quote_char, char16_t delimiter);
  void Store(XMLArena* arena, const uint8_t* bytes, std::size_t length);
  void Store(XMLArena* arena, const std::vector<uint8_t>& bytes);
  // Makes `block` (ContentSize_ `size`) the storage of a value of `type` that holds none.
  void SetContent(TXMLValueType type, const void* block, uint32_t size, bool on_heap);

  friend class TXMLMetadata;  // finds its tree's arena

  // Ends the current type's storage and leaves the value of type None.
  void ReleaseStorage();
  TXMLDateTime StoredDate() const;
  // The arena of the tree the value belongs to; null for a value on its own.
  XMLArena* TreeArena() const;

  const char16_t* Name_ = nullptr;
  TXMLKey* Parent_ = nullptr;
  TXMLMetadata* Metadata_ = nullptr;
  // The storage of the current type. Dates, texts, items and bytes are blocks of their own, in
  // the arena or (ContentOnHeap_) on the heap, so that every value is one word smaller; a text,
  // the items and the bytes are each one block, whose length ContentSize_ gives.
  union {
    bool Boolean_;
    int32_t Integer_;
    int64_t Int64_;
    double Float_;
    DateFields* DateTime_;
    const char16_t* String_;     // ContentSize_ code units
    const XMLItemSpan* Items_;   // ContentSize_ spans, then the item texts
    const uint8_t* BinaryData_;  // ContentSize_ bytes
  };
  uint32_t NameSize_ = 0;
  TXMLValueType Type_ : 8 = TXMLValueType::None;  // says which member of the union lives
  bool Modified_ : 1 = false;
  bool OnHeap_ : 1 = false;         // name and metadata block on the heap: a value on its own
  bool ContentOnHeap_ : 1 = false;  // the block of DateTime_, String_, Items_ or BinaryData_
  char16_t QuoteChar_ = kDefaultQuoteChar;
  char16_t Delimiter_ = kDefaultDelimiter;
  uint32_t ContentSize_ = 0;
};

// A named key: sub-keys and values by name. AddKey and AddValue replace (and destroy) an entry
// of the same name; call FindKey / FindValue first to keep it.
class TXMLKey {
 public:
  // The top key of a new, empty tree.
  explicit TXMLKey(std::u16string_view name);
  ~TXMLKey();
  TXMLKey(const TXMLKey&) = delete;
  TXMLKey& operator=(const TXMLKey&) = delete;

  // Inserts a new sub-key of that name (replacing any) and returns it.
  TXMLKey* AddKey(std::u16string_view name);
  // The sub-key of exactly that name, or null.
  TXMLKey* FindKey(std::u16string_view name);
  const TXMLKey* FindKey(std::u16string_view name) const;
  // The sub-key at `index` in name order, or null when out of range (negative included).
  TXMLKey* GetKey(int index);
  const TXMLKey* GetKey(int index) const;
  int GetKeyCount() const;

  // Insert a new value of that name and content (replacing any) and return it.
  TXMLValue* AddValue(std::u16string_view name);
  TXMLValue* AddValue(std::u16string_view name, bool flag);
  TXMLValue* AddValue(std::u16string_view name, int32_t number);
  TXMLValue* AddValue(std::u16string_view name, int64_t number);
  TXMLValue* AddValue(std::u16string_view name, double number);
  TXMLValue* AddValue(std::u16string_view name, const TXMLDateTime& date);
  TXMLValue* AddValue(std::u16string_view name, std::u16string text);
  TXMLValue* AddValue(std::u16string_view name, const char16_t* text);
  TXMLValue* AddValue(std::u16string_view name, std::vector<std::u16string> items, char16_t quote_char,
                      char16_t delimiter);
  TXMLValue* AddValue(std::u16string_view name, const uint8_t* bytes, std::size_t length);
  TXMLValue* AddValue(std::u16string_view name, std::vector<uint8_t> bytes);
  // The value of exactly that name, or null.
  TXMLValue* FindValue(std::u16string_view name);
  const TXMLValue* FindValue(std::u16string_view name) const;
  // The value at `index` in name order, or null when out of range (negative included).
  TXMLValue* GetValue(int index);
  const TXMLValue* GetValue(int index) const;
  int GetValueCount() const;

  // Moves every value and sub-key of `from` into this key, each replacing (and destroying) an
  // entry of the same name here, as AddValue and AddKey would; `from` is left empty. Nothing is
  // copied and nothing moves in memory: the moved keys and values keep their content and their
  // addresses and get this key as their parent, and this key's tree keeps the memory they lie
  // in for as long as it lives, also when `from`'s tree goes first.
  void MoveEntriesFrom(TXMLKey& from);

  // Take the sub-key (with all it holds) or the value of exactly that name out of this key;
  // false, with nothing changed, when there is none. Pointers to the removed entry and to
  // anything under it are no longer valid.
  bool RemoveKey(std::u16string_view name);
  bool RemoveValue(std::u16string_view name);

  std::u16string GetName() const { return std::u16string(Name()); }
  std::u16string_view Name() const { return {Name_, NameSize_}; }  // without a copy
  // The owning key; null for a root and a key not inserted anywhere.
  TXMLKey* GetParent() const { return Parent_; }

  // The entries in name order. The entries' objects may be changed through them.
  XMLKeys Keys() const { return XMLKeys(Keys_); }
  XMLValues Values() const { return XMLValues(Values_); }

 private:
  friend class XMLKeyBuilder;
  friend class TXMLValue;  // finds its tree's arena

  // A sub-key made in `arena`, its tree's.
  TXMLKey(XMLArena& arena, std::u16string_view name, TXMLKey* parent);
  // The arena of this key's tree (the top key's).
  XMLArena& TreeArena();
  // A new value of `name` in this key's tree, whose arena is `arena`, not inserted yet.
  template <class... Content>
  XMLValues::Owned MakeValue(XMLArena& arena, std::u16string_view name, Content&&... content);
  TXMLValue* Insert(XMLValues::Owned value);

  std::unique_ptr<XMLArena> Arena_;  // the top key's; destroyed after everything in it
  XMLKeys::Array Keys_;      // by name
  XMLValues::Array Values_;  // by name
  const char16_t* Name_ = nullptr;
  TXMLKey* Parent_ = nullptr;
  uint32_t NameSize_ = 0;
};

// The texts of one meta-attribute that XMLKeyBuilder::AddMetadata makes.
struct XMLMetaAttributeTexts {
  struct Attribute {
    std::u16string_view name;
    std::u16string_view text;
  };
  std::u16string_view name;
  std::u16string_view text;
  std::span<const Attribute> attributes;  // in name order, each name once
};

// Fills keys from entries that come in any order (a file being read) in O(n log n) time:
// each entry is put last without looking at its name, and Finish then sorts the key's entries,
// the later of two of one name replacing (destroying) the earlier, as AddKey and AddValue would.
// Until Finish the key must be used in no other way.
// A builder belongs to one tree (made with its top key) and is given keys of that tree only.
class XMLKeyBuilder {
 public:
  explicit XMLKeyBuilder(TXMLKey& top) : arena_(&top.TreeArena()) {}

  // The tree's arena.
  XMLArena& Arena() const { return *arena_; }

  TXMLKey* AppendKey(TXMLKey& parent, std::u16string_view name);
  // A value of `name` made in the tree's arena with the content of TXMLKey::AddValue.
  template <class... Content>
  TXMLValue* AppendValue(TXMLKey& parent, std::u16string_view name, Content&&... content) {
    // Put last as None first: what every type shares is then one piece of code, not one per type.
    TXMLValue* value = AppendValue(parent, name);
    value->Store(arena_, std::forward<Content>(content)...);
    return value;
  }
  TXMLValue* AppendValue(TXMLKey& parent, std::u16string_view name);
  // Sorts the entries of `key` itself (not of its sub-keys), and gives back the room its
  // arrays no longer need.
  void Finish(TXMLKey& key);

  // The metadata block of `value`, which a file being read fills. Every text given to these
  // three lies in the tree's arena already (XMLTextPool) and is kept without a copy.
  // `meta_attributes` is how many meta-attributes at most will be added.
  TXMLMetadata& StartMetadata(TXMLValue& value, std::u16string_view text, std::size_t meta_attributes);
  // As TXMLMetadata::SetMetaAttributeText and TXMLMetaAttribute::AddAttribute.
  TXMLMetaAttribute* SetMetaAttributeText(TXMLMetadata& block, std::u16string_view name, std::u16string_view text);
  void AddAttribute(TXMLMetaAttribute& meta, std::u16string_view name, std::u16string_view text);
  // The metadata block of `value`, which has none yet, made whole at once: `text` and the
  // meta-attributes `entries` (in name order, each name once), all made at their final size.
  // Every text lies in the tree's arena already, as for the three above.
  void AddMetadata(TXMLValue& value, std::u16string_view text, std::span<const XMLMetaAttributeTexts> entries);

 private:
  // The first room of a key's arrays: as many entries as the last key finished had, since the
  // keys of one file mostly hold alike numbers of entries, so that an array is mostly made once
  // at its final size instead of grown and then shrunk.
  std::size_t values_room_ = 8;
  std::size_t keys_room_ = 8;
  XMLArena* arena_;
};

// ---- TXMLKey ----

template <class... Content>
XMLValues::Owned TXMLKey::MakeValue(XMLArena& arena, std::u16string_view name, Content&&... content) {
  XMLValues::Owned value(new (arena.Allocate(sizeof(TXMLValue), alignof(TXMLValue))) TXMLValue(&arena, name));
  value->Parent_ = this;
  value->Store(&arena, std::forward<Content>(content)...);
  return value;
}

// ---- XMLEntries ----

template <class Entry, class Deleter>
typename XMLEntries<Entry, Deleter>::const_iterator XMLEntries<Entry, Deleter>::find(std::u16string_view name) const {
  const Owned* const last = first_ + count_;
  const Owned* it = std::lower_bound(first_, last, name,
                             [](const Owned& entry, std::u16string_view n) { return entry->Name() < n; });
  if (it != last && (*it)->Name() == name) return const_iterator(it);
  return end();
}

template <class Entry, class Deleter>
const typename XMLEntries<Entry, Deleter>::Owned& XMLEntries<Entry, Deleter>::at(std::u16string_view name) const {
  const_iterator it = find(name);
  if (it == end()) throw std::out_of_range("no entry of that name");
  return it->second;
}

}  // namespace xmlsettings
