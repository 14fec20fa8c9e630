// XMLKeyBuilder: the keys of a tree filled from a file, which gives their entries in any order.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "settings/xml_tree.h"

namespace xmlsettings {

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
    if (meta_attributes > kMostXMLEntries) throw std::length_error("too many meta-attributes");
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
    if (entry.attributes.size() > kMostXMLEntries) throw std::length_error("too many attributes");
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
    meta->AttributeCount_ = meta->AttributeRoom_ = count & kMostXMLEntries;
    meta->AttributesOnHeap_ = false;
  }
}

}  // namespace xmlsettings
