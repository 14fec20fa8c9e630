// Linux implementation of console.h: the X11 window id that terminals export.
#include "platform/console.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform {

void* ConsoleWindowHandle() {
  const char* text = std::getenv("WINDOWID");
  if (text == nullptr || *text == '\0') return nullptr;
  uintptr_t id = 0;
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, id);
  if (ec != std::errc() || ptr != end) return nullptr;
  return reinterpret_cast<void*>(id);
}

}  // namespace platform
