// Words read from bytes at any address, for the text scans that look at several bytes at once.
#pragma once

#include <cstdint>
#include <cstring>

namespace xmlsettings {

inline uint64_t Load8(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

inline uint64_t Load4(const char* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}

}  // namespace xmlsettings
