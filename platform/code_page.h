// The system's 8-bit ("ANSI") code page: what 8-bit text means where a program does not say.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// 8-bit text in the system's code page decoded to UTF-16, and UTF-16 encoded in it (characters
// the code page lacks as the system converts them). Both give nothing when the code page is
// UTF-8 (always on POSIX systems): the caller then uses its own UTF-8 conversions, so that
// invalid sequences are replaced alike everywhere.
std::optional<std::u16string> AnsiCodePageToWide(std::string_view text);
std::optional<std::string> WideToAnsiCodePage(std::u16string_view text);
// 8-bit text in the system's code page as UTF-8; nothing when the code page is UTF-8.
std::optional<std::string> AnsiCodePageToUtf8(std::string_view text);

}  // namespace platform
