#include "settings/xml_text_pool.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace xmlsettings {
namespace {

// Longer texts are notes and paths, which seldom repeat: hashing them would cost more than
// sharing saves.
constexpr std::size_t kLongestPooled = 48;
// The most texts the pool holds, so that a file of many different short texts does not grow a
// large table beside its tree; later new texts are copied.
constexpr std::size_t kMostPooled = 4096;
constexpr std::size_t kFirstSlots = 64;

// Eight bytes at a time: the texts are short, and a hash per code unit would cost more than the
// copy it saves.
uint32_t HashOf(std::u16string_view text) {
  const char* p = reinterpret_cast<const char*>(text.data());
  std::size_t n = text.size() * sizeof(char16_t);
  uint64_t hash = n * 0x9E3779B97F4A7C15u;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    hash = (std::rotl(hash, 23) ^ word) * 0xFF51AFD7ED558CCDu;
  }
  if (n > 0) {
    uint64_t word = 0;
    std::memcpy(&word, p, n);
    hash = (std::rotl(hash, 23) ^ word) * 0xFF51AFD7ED558CCDu;
  }
  return static_cast<uint32_t>(hash ^ (hash >> 29));
}

}  // namespace

std::u16string_view XMLTextPool::Intern(std::u16string_view text) {
  if (text.empty()) return {};
  if (text.size() > kLongestPooled) return {arena_->CopyText(text), text.size()};
  if (slots_.empty()) slots_.resize(kFirstSlots, Slot{nullptr, 0, 0});
  const uint32_t hash = HashOf(text);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.data == nullptr) break;
    if (slot.hash == hash && std::u16string_view(slot.data, slot.size) == text) return {slot.data, slot.size};
  }
  const char16_t* copy = arena_->CopyText(text);
  if (used_ >= kMostPooled) return {copy, text.size()};
  if (2 * (used_ + 1) > slots_.size()) Grow();
  const std::size_t grown_mask = slots_.size() - 1;
  std::size_t i = hash & grown_mask;
  while (slots_[i].data != nullptr) i = (i + 1) & grown_mask;
  slots_[i] = {copy, static_cast<uint32_t>(text.size()), hash};
  ++used_;
  return {copy, text.size()};
}

void XMLTextPool::Grow() {
  std::vector<Slot> old(2 * slots_.size(), Slot{nullptr, 0, 0});
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.data == nullptr) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].data != nullptr) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace xmlsettings
