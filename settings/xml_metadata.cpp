// The settings tree's texts, attribute lists, meta-attributes and metadata blocks.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "settings/xml_entry_lookup.h"
#include "settings/xml_tree.h"

namespace xmlsettings {

using entry_lookup::EntryAt;
using entry_lookup::FindIn;
using entry_lookup::LowerBound;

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
    if (AttributeRoom_ >= kMostXMLEntries / 2) throw std::length_error("too many attributes");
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
    AttributeRoom_ = room & kMostXMLEntries;
    AttributeCount_ = count & kMostXMLEntries;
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
  MetaAttributeRoom_ = room & kMostXMLEntries;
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
    if (MetaAttributeRoom_ >= kMostXMLEntries / 2) throw std::length_error("too many meta-attributes");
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

}  // namespace xmlsettings
