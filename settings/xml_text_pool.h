// Short texts that repeat across a tree, copied into its arena once and shared by every entry
// that holds them. The names, texts and attributes of metadata blocks are such texts: values of
// one kind carry the same units, ranges and notes, so a file repeats them hundreds of times.
//
// Sharing is safe because a text in an arena never changes in place (a setter puts the new
// text on the heap) and is never freed on its own (it goes with the arena's chunks, which a
// merge shares with the receiving tree). The pool is for building a tree (the reader): it takes
// the file's UTF-8, so that a text seen before is found without being widened again, and it
// must not outlive the arena.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/xml_arena.h"

namespace xmlsettings {

class XMLTextPool {
 public:
  explicit XMLTextPool(XMLArena& arena) : arena_(&arena) {}
  XMLTextPool(const XMLTextPool&) = delete;
  XMLTextPool& operator=(const XMLTextPool&) = delete;

  // The UTF-16 form of `utf8` (as Utf8ToWide gives it) in the arena: the copy made earlier
  // when there is one. Long texts, which seldom repeat, and any text once the pool is full are
  // copied each time.
  std::u16string_view Intern(std::string_view utf8);

 private:
  struct Slot {
    uint32_t key;   // where its UTF-8 lies in keys_
    uint32_t size;  // of the UTF-8
    uint32_t hash;
    uint32_t text_size;
    const char16_t* text;  // in the arena; null: a free slot
  };

  std::u16string_view Copy(std::string_view utf8);
  void Grow();

  XMLArena* arena_;
  std::vector<Slot> slots_;  // open addressing, a power of two in size
  std::size_t used_ = 0;
  std::string keys_;         // the UTF-8 of every pooled text, one after the other
  std::u16string wide_;      // a text being widened
};

}  // namespace xmlsettings
