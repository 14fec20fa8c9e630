#include "settings/xml_text_pool.h"

#include <bit>
#include <cstring>

#include "settings/reader_text.h"
#include "settings/unaligned_load.h"

namespace xmlsettings {
namespace {

// Longer texts are notes and paths, which seldom repeat: hashing them would cost more than
// sharing saves.
constexpr std::size_t kLongestPooled = 48;
// The most texts the pool holds, so that a file of many different short texts does not grow a
// large table beside its tree; later new texts are copied.
constexpr std::size_t kMostPooled = 4096;
constexpr std::size_t kFirstSlots = 64;

// The last 1 to 7 bytes at `p` as one word: two overlapping loads of four, or the bytes one by
// one; equal bytes give equal words.
uint64_t Tail(const char* p, std::size_t n) {
  if (n >= 4) return Load4(p) | Load4(p + n - 4) << 32;
  return static_cast<uint64_t>(static_cast<unsigned char>(p[0])) |
         static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
         static_cast<uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
}

// Eight bytes at a time: the texts are short, and a hash per byte would cost more than the
// copy it saves.
uint32_t HashOf(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  uint64_t hash = n * 0x9E3779B97F4A7C15u;
  for (; n >= 8; n -= 8, p += 8) hash = (std::rotl(hash, 23) ^ Load8(p)) * 0xFF51AFD7ED558CCDu;
  if (n > 0) hash = (std::rotl(hash, 23) ^ Tail(p, n)) * 0xFF51AFD7ED558CCDu;
  return static_cast<uint32_t>(hash ^ (hash >> 29));
}

// `a` and `b`, both `n` bytes long, are equal; eight bytes at a time.
bool SameBytes(const char* a, const char* b, std::size_t n) {
  for (; n >= 8; n -= 8, a += 8, b += 8) {
    if (Load8(a) != Load8(b)) return false;
  }
  return n == 0 || Tail(a, n) == Tail(b, n);
}

}  // namespace

std::u16string_view XMLTextPool::Copy(std::string_view utf8) {
  WidenInto(wide_, utf8);
  return {arena_->CopyText(wide_), wide_.size()};
}

std::u16string_view XMLTextPool::Intern(std::string_view utf8) {
  if (utf8.empty()) return {};
  if (utf8.size() > kLongestPooled) return Copy(utf8);
  if (slots_.empty()) slots_.resize(kFirstSlots, Slot{0, 0, 0, 0, nullptr});
  const uint32_t hash = HashOf(utf8);
  std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  for (; slots_[i].text != nullptr; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.hash == hash && slot.size == utf8.size() && SameBytes(keys_.data() + slot.key, utf8.data(), utf8.size())) {
      return {slot.text, slot.text_size};
    }
  }
  const std::u16string_view text = Copy(utf8);
  if (used_ >= kMostPooled) return text;
  if (2 * (used_ + 1) > slots_.size()) {
    Grow();
    mask = slots_.size() - 1;
    for (i = hash & mask; slots_[i].text != nullptr; i = (i + 1) & mask) {
    }
  }
  slots_[i] = {static_cast<uint32_t>(keys_.size()), static_cast<uint32_t>(utf8.size()), hash,
               static_cast<uint32_t>(text.size()), text.data()};
  keys_.append(utf8);
  ++used_;
  return text;
}

void XMLTextPool::Grow() {
  std::vector<Slot> old(2 * slots_.size(), Slot{0, 0, 0, 0, nullptr});
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.text == nullptr) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].text != nullptr) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace xmlsettings
