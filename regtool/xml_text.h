// Text helpers for putting command-line arguments into XML.
#pragma once

#include <string>
#include <string_view>

namespace regtool {

// `text` with every invalid UTF-8 sequence (a stray byte, a truncated or overlong sequence, an
// encoded surrogate, a code point above U+10FFFF) replaced by U+FFFD; valid text is unchanged.
std::string ReplaceInvalidUtf8(std::string_view text);

// True when `text` is valid UTF-8 made only of characters XML 1.0 allows in a document (tab,
// line feed, carriage return, U+0020-U+D7FF, U+E000-U+FFFD, U+10000-U+10FFFF).
bool IsXmlText(std::string_view text);

// `text` ready to stand literally in element content or a quoted attribute value: & < > " '
// become the predefined entity references, tab, line feed and carriage return become character
// references (so that a parser hands them back unchanged instead of normalising them), and
// every other character stays as it is.
std::string EscapeXml(std::string_view text);

}  // namespace regtool
