// The metadata blocks of a settings file's values, as the reader collects and builds them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/reader_text.h"
#include "settings/xml_text_pool.h"
#include "settings/xml_tree.h"

namespace xmlsettings {

// One child element of a value's "Metadata", as the file has it (its text not folded yet).
struct MetaItem {
  std::string name;  // "prefix:local" or "local"
  ElementText text;
  bool preserve_space = false;  // xml:space="preserve" on the item
  std::vector<std::pair<std::string, std::string>> attributes;  // in document order
  std::size_t attribute_count = 0;  // attributes in use; the rest keep their buffers

  // The next attribute's pair, emptied or not: an earlier item's pair is reused with its buffers.
  std::pair<std::string, std::string>& NextAttribute();
};

// A value's "Metadata" element as read. Its buffers are reused from value to value.
struct PendingMetadata {
  bool seen = false;
  ElementText text;  // its own text, not folded yet
  bool preserve_space = false;
  std::vector<MetaItem> items;
  std::size_t item_count = 0;  // items in use; the rest keep their buffers

  void Clear();
  // A new item, its text empty and without attributes; its name is the caller's to set.
  MetaItem& NextItem();
};

// Makes the metadata blocks of one file's values in its tree's arena, the texts shared through
// a pool. Values of one kind mostly carry the same notes and units: a block read just like the
// one made before it is made from that one's texts again, without folding and pooling them.
class MetadataReader {
 public:
  explicit MetadataReader(XMLKeyBuilder& builder) : builder_(&builder), pool_(builder.Arena()) {}

  // Gives `value` the block that `pending` describes: its own folded text, then one
  // meta-attribute per item, a later item of one name replacing the text and adding only the
  // attributes the meta-attribute lacks. An empty "Metadata" leaves the value without a block:
  // it reads the same. `pending` keeps its contents or gets another block's buffers.
  void Read(TXMLValue& value, PendingMetadata& pending);

 private:
  // The last block made, as views of the pooled texts it shares (in the arena, so they outlive
  // the block should it be replaced), in name order.
  struct Made {
    std::u16string_view text;
    std::vector<XMLMetaAttributeTexts> entries;  // their attributes lie in `attributes`
    std::vector<XMLMetaAttributeTexts::Attribute> attributes;
  };

  void Build(TXMLValue& value, const PendingMetadata& pending, std::u16string_view text);
  void Remember(const TXMLMetadata& block);

  XMLKeyBuilder* builder_;
  XMLTextPool pool_;
  std::string folded_;  // a text whose white space is folded inside
  bool made_any_ = false;
  PendingMetadata last_;  // what the last block was made from
  Made made_;
};

}  // namespace xmlsettings
