/*
 * Collects a value's metadata in reusable buffers and turns it into a block in the tree. The
 * parsing side fills a PendingMetadata through NextItem and NextAttribute, then Read either
 * repeats the last block or builds a new one. last_ and made_ belong together: the input of the
 * last built block and the texts that came out of it.
 */
#include "settings/reader_metadata.h"

namespace xmlsettings {
namespace {

bool SameItem(const MetaItem& a, const MetaItem& b) {
  if (a.preserve_space != b.preserve_space || a.attribute_count != b.attribute_count || a.name != b.name ||
      a.text.bytes != b.text.bytes) {
    return false;
  }
  // Only the pairs in use are compared; those beyond attribute_count may hold text of earlier
  // items.
  for (std::size_t i = 0; i < a.attribute_count; ++i) {
    if (a.attributes[i] != b.attributes[i]) return false;
  }
  return true;
}

// True when `a` and `b` make the same block: the same texts as the file has them (folding
// makes the same of the same), the same items with the same attributes in the same order.
bool SameMetadata(const PendingMetadata& a, const PendingMetadata& b) {
  if (a.preserve_space != b.preserve_space || a.item_count != b.item_count || a.text.bytes != b.text.bytes) {
    return false;
  }
  for (std::size_t i = 0; i < a.item_count; ++i) {
    if (!SameItem(a.items[i], b.items[i])) return false;
  }
  return true;
}

}  // namespace

// The pair may still hold old text, so the caller must set both halves. A later call can grow the
// vector and invalidate the reference.
std::pair<std::string, std::string>& MetaItem::NextAttribute() {
  if (attribute_count == attributes.size()) attributes.emplace_back();
  return attributes[attribute_count++];
}

void PendingMetadata::Clear() {
  seen = false;
  text.clear();
  preserve_space = false;
  // The items themselves stay, and NextItem resets each one as it is handed out again.
  item_count = 0;
}

MetaItem& PendingMetadata::NextItem() {
  if (item_count == items.size()) items.emplace_back();
  MetaItem& item = items[item_count++];
  item.text.clear();
  item.preserve_space = false;
  item.attribute_count = 0;
  return item;
}

void MetadataReader::Read(TXMLValue& value, PendingMetadata& pending) {
  // Without made_any_, an empty first block would equal the default last_ and be added from an
  // empty made_.
  if (made_any_ && SameMetadata(pending, last_)) {
    builder_->AddMetadata(value, made_.text, made_.entries);
    return;
  }
  const std::string_view text = FoldedText(pending.text.bytes, !pending.preserve_space, folded_);
  if (text.empty() && pending.item_count == 0) return;
  // The text is pooled before Build runs, because it may be a view of folded_, which Build
  // overwrites for the items.
  Build(value, pending, pool_.Intern(text));
  made_any_ = true;
  // `pending` gets the buffers of the block made before, which the next value's reading fills.
  std::swap(last_, pending);
}

void MetadataReader::Build(TXMLValue& value, const PendingMetadata& pending, std::u16string_view text) {
  TXMLMetadata& block = builder_->StartMetadata(value, text, pending.item_count);
  for (std::size_t i = 0; i < pending.item_count; ++i) {
    const MetaItem& item = pending.items[i];
    const std::u16string_view name = pool_.Intern(item.name);
    TXMLMetaAttribute* meta =
        builder_->SetMetaAttributeText(block, name, pool_.Intern(FoldedText(item.text.bytes, !item.preserve_space, folded_)));
    for (std::size_t a = 0; a < item.attribute_count; ++a) {
      const auto& [attribute_name, attribute_text] = item.attributes[a];
      builder_->AddAttribute(*meta, pool_.Intern(attribute_name), pool_.Intern(attribute_text));
    }
  }
  // Taken from the finished block rather than from pending, so items that share a name are already
  // merged.
  Remember(block);
}

void MetadataReader::Remember(const TXMLMetadata& block) {
  made_.text = block.Text();
  made_.attributes.clear();
  for (const auto& [name, meta] : block.MetaAttributes()) {
    for (const auto& [attribute_name, attribute_text] : meta->Attributes()) {
      made_.attributes.push_back({attribute_name, attribute_text});
    }
  }
  // The entries point into made_.attributes, so that vector must be complete first: growing it
  // later could move its buffer. With 2, 0 and 3 attributes, the entries start at offsets 0, 2 and
  // 2.
  made_.entries.clear();
  const XMLMetaAttributeTexts::Attribute* next = made_.attributes.data();
  for (const auto& [name, meta] : block.MetaAttributes()) {
    const std::size_t count = meta->Attributes().size();
    made_.entries.push_back({name, meta->Text(), {next, count}});
    next += count;
  }
}

}  // namespace xmlsettings
