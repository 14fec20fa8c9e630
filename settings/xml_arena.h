// The memory of one settings tree: its keys, values, metadata blocks and names are carved out
// of a few large chunks instead of one heap block each, and go back to the heap together when
// the tree goes.
//
// Nothing carved out is given back on its own: an entry that is replaced or removed keeps its
// bytes until the arena goes (its destructor still runs, so whatever it holds on the heap is
// freed at once). Entries made by setters after a load (changed content) take their content
// from the heap, so a value changed again and again does not make the arena grow.
//
// A merge that moves entries from one tree into another makes the receiving arena share the
// giving arena's chunks: the moved entries stay where they are, and the chunks live until
// neither tree uses them. Chunks are shared, never arenas, so two trees that move entries back
// and forth hold no cycle.
//
// Not thread-safe: an arena belongs to one tree, which one thread at a time may change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace xmlsettings {

class XMLArena {
 public:
  XMLArena() = default;
  XMLArena(const XMLArena&) = delete;
  XMLArena& operator=(const XMLArena&) = delete;

  // `bytes` of uninitialised memory aligned to `alignment` (a power of two up to 16).
  void* Allocate(std::size_t bytes, std::size_t alignment) {
    auto at = reinterpret_cast<std::uintptr_t>(next_);
    at = (at + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
    if (next_ == nullptr || at + bytes > reinterpret_cast<std::uintptr_t>(end_)) return AllocateSlow(bytes, alignment);
    next_ = reinterpret_cast<char*>(at + bytes);
    return reinterpret_cast<void*>(at);
  }

  template <class T, class... Args>
  T* Make(Args&&... args) {
    return new (Allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
  }

  // A copy of `text` in the arena (not terminated); null for the empty text.
  const char16_t* CopyText(std::u16string_view text);

  // Makes this arena hold every chunk that `other` holds (its own and those it shares), so
  // that entries carved out of them may move into this arena's tree.
  void Share(const XMLArena& other);

  // How many chunks it holds, its own and those it shares.
  std::size_t ChunkCount() const { return chunks_.size(); }

 private:
  void* AllocateSlow(std::size_t bytes, std::size_t alignment);

  // Every chunk in use, made here or shared; the last one made here is being filled.
  std::vector<std::shared_ptr<char[]>> chunks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_chunk_size_ = 0;
  std::size_t made_bytes_ = 0;  // in the chunks made here
};

}  // namespace xmlsettings
