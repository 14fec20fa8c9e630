// POSIX implementation of code_page.h: 8-bit text is UTF-8.
#include "platform/code_page.h"

namespace platform {

std::optional<std::u16string> AnsiCodePageToWide(std::string_view) { return std::nullopt; }

std::optional<std::string> WideToAnsiCodePage(std::u16string_view) { return std::nullopt; }

std::optional<std::string> AnsiCodePageToUtf8(std::string_view) { return std::nullopt; }

}  // namespace platform
