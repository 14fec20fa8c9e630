// Shared part of com.h: the text form of GUIDs.
#include "platform/com.h"

#include <cstdio>

namespace platform {
namespace {

// Positions of the dashes in "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
constexpr size_t kTextLength = 38;
// Index 0 is the brace and 1 to 8 hold the first eight digits, so the first dash is at 9; each
// group of four digits then moves the next one by 5.
bool IsDashPosition(size_t i) { return i == 9 || i == 14 || i == 19 || i == 24; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string GuidToString(const GUID& guid) {
  char text[kTextLength + 1];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

std::optional<GUID> ParseGuid(std::string_view text) {
  if (text.size() != kTextLength || text.front() != '{' || text.back() != '}') return std::nullopt;
  // The 32 hex digits in order, dashes checked on the way.
  uint8_t nibbles[32];
  // The length check above bounds this count: 38 characters less two braces and four dashes leave
  // exactly 32 digits, so writes stay inside nibbles.
  size_t count = 0;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (IsDashPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int value = HexValue(text[i]);
    if (value < 0) return std::nullopt;
    nibbles[count++] = static_cast<uint8_t>(value);
  }
  // Joins digits with the first one highest: for "{8320BDC5-9097-...", take(8, 4) reads 9, 0, 9, 7
  // and gives 0x9097.
  auto take = [&nibbles](size_t first, size_t digits) {
    uint32_t value = 0;
    for (size_t i = first; i < first + digits; ++i) value = value << 4 | nibbles[i];
    return value;
  };
  GUID guid{};
  guid.Data1 = take(0, 8);
  guid.Data2 = static_cast<uint16_t>(take(8, 4));
  guid.Data3 = static_cast<uint16_t>(take(12, 4));
  // Each byte takes two digits, from 16 and 17 for byte 0 to 30 and 31 for byte 7. The dash after
  // byte 1 needs no care here, as the loop above stored no dashes.
  for (size_t i = 0; i < 8; ++i) guid.Data4[i] = static_cast<uint8_t>(take(16 + 2 * i, 2));
  return guid;
}

}  // namespace platform
