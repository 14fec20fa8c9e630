// The memory of one settings tree.
#include "settings/xml_arena.h"

#include <algorithm>
#include <cstring>

namespace xmlsettings {
namespace {

// A small tree (a few values) takes one small chunk; a larger one grows chunk by chunk up to
// chunks of kMiddleChunk, so that the unused end of the last one stays small beside a small
// file's tree (a file of a thousand values makes a tree of about 160 KiB). Once the chunks
// made hold kGrownTree bytes, they are of kLargestChunk: few enough that making and freeing a
// large tree costs little (the allocator hands out a large block after searching its free
// ones), while the unused end of the last one is little beside the tree.
constexpr std::size_t kFirstChunk = 1024;
constexpr std::size_t kMiddleChunk = 16 * 1024;
constexpr std::size_t kGrownTree = 256 * 1024;
constexpr std::size_t kLargestChunk = 64 * 1024;

}  // namespace

void* XMLArena::AllocateSlow(std::size_t bytes, std::size_t alignment) {
  const std::size_t largest = made_bytes_ >= kGrownTree ? kLargestChunk : kMiddleChunk;
  next_chunk_size_ = next_chunk_size_ == 0 ? kFirstChunk : std::min(2 * next_chunk_size_, largest);
  const std::size_t needed = bytes + alignment;
  if (needed > next_chunk_size_ / 4) {
    // Something large gets a chunk of its own; the chunk being filled stays the current one.
    std::shared_ptr<char[]> chunk = std::make_shared_for_overwrite<char[]>(needed);
    made_bytes_ += needed;
    auto at = (reinterpret_cast<std::uintptr_t>(chunk.get()) + alignment - 1) &
              ~(static_cast<std::uintptr_t>(alignment) - 1);
    chunks_.push_back(std::move(chunk));
    return reinterpret_cast<void*>(at);
  }
  std::shared_ptr<char[]> chunk = std::make_shared_for_overwrite<char[]>(next_chunk_size_);
  made_bytes_ += next_chunk_size_;
  next_ = chunk.get();
  end_ = next_ + next_chunk_size_;
  chunks_.push_back(std::move(chunk));
  return Allocate(bytes, alignment);
}

const char16_t* XMLArena::CopyText(std::u16string_view text) {
  if (text.empty()) return nullptr;
  auto* copy = static_cast<char16_t*>(Allocate(text.size() * sizeof(char16_t), alignof(char16_t)));
  std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
  return copy;
}

void XMLArena::Share(const XMLArena& other) {
  if (&other == this || other.chunks_.empty()) return;
  // Sorted addresses of the chunks held so far: a large tree holds many chunks, and a merge
  // must not compare each with each.
  std::vector<const char*> held;
  held.reserve(chunks_.size());
  for (const auto& chunk : chunks_) held.push_back(chunk.get());
  std::sort(held.begin(), held.end());
  for (const auto& chunk : other.chunks_) {
    if (!std::binary_search(held.begin(), held.end(), static_cast<const char*>(chunk.get()))) chunks_.push_back(chunk);
  }
}

}  // namespace xmlsettings
