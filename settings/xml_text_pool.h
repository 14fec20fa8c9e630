// Short texts that repeat across a tree, copied into its arena once and shared by every entry
// that holds them. The names, texts and attributes of metadata blocks are such texts: values of
// one kind carry the same units, ranges and notes, so a file repeats them hundreds of times.
//
// Sharing is safe because a text in an arena never changes in place (a setter puts the new
// text on the heap) and is never freed on its own (it goes with the arena's chunks, which a
// merge shares with the receiving tree). The pool is for building a tree (the reader); it holds
// views of the arena's texts and must not outlive the arena.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "settings/xml_arena.h"

namespace xmlsettings {

class XMLTextPool {
 public:
  explicit XMLTextPool(XMLArena& arena) : arena_(&arena) {}
  XMLTextPool(const XMLTextPool&) = delete;
  XMLTextPool& operator=(const XMLTextPool&) = delete;

  // A text equal to `text` that lies in the arena: the one copied earlier when there is one.
  // Long texts, which seldom repeat, and any text once the pool is full are copied each time.
  std::u16string_view Intern(std::u16string_view text);

 private:
  struct Slot {
    const char16_t* data;  // null: free
    uint32_t size;
    uint32_t hash;
  };

  void Grow();

  XMLArena* arena_;
  std::vector<Slot> slots_;  // open addressing, a power of two in size
  std::size_t used_ = 0;
};

}  // namespace xmlsettings
