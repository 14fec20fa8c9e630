// UTF-8 (the command line's and the terminal's text) to and from UTF-16 (the store's text).
#pragma once

#include <string>
#include <string_view>

namespace xmlsettings_tool {

// An invalid sequence becomes U+FFFD.
std::u16string ToUtf16(std::string_view text);
// A lone surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);

}  // namespace xmlsettings_tool
