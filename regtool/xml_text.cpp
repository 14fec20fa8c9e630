/*
 * One decoder walks UTF-8 a sequence at a time, and both the repair and the check loop over it,
 * advancing by the length it reports. That length is at least 1 even for bad input, so both loops
 * end. Escaping goes byte by byte without decoding and keeps multi-byte characters whole, since
 * their bytes are all 0x80 or above. It neither repairs nor rejects, so invalid input stays
 * invalid.
 */
#include "regtool/xml_text.h"

namespace regtool {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

struct Decoded {
  char32_t code_point = 0;
  size_t length = 1;  // bytes taken: the whole sequence, or its longest invalid prefix (at least 1)
  bool valid = false;
};

// Decodes the UTF-8 sequence that starts at text[at] (the Unicode table of well-formed byte
// sequences, so overlong forms, surrogates and values above U+10FFFF are invalid).
Decoded DecodeAt(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1, true};
  size_t trail_count = 0;
  unsigned char first_low = 0x80, first_high = 0xBF;  // range of the first trailing byte
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail_count = 1;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail_count = 2;
    value = lead & 0x0Fu;
    // E0 80 80 would decode to 0, an overlong form.
    if (lead == 0xE0) first_low = 0xA0;
    // ED A0 80 would give U+D800, the first surrogate.
    if (lead == 0xED) first_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail_count = 3;
    value = lead & 0x07u;
    if (lead == 0xF0) first_low = 0x90;
    // F4 90 80 80 would give U+110000, past the last code point.
    if (lead == 0xF4) first_high = 0x8F;
  } else {
    return {};
  }
  size_t length = 1;
  for (size_t i = 0; i < trail_count; ++i) {
    if (at + length >= text.size()) return {0, length, false};
    const auto byte = static_cast<unsigned char>(text[at + length]);
    const unsigned char low = i == 0 ? first_low : 0x80;
    const unsigned char high = i == 0 ? first_high : 0xBF;
    // The offending byte is not counted, so the caller decodes it afresh: E2 82 41 yields one
    // replacement character, then "A".
    if (byte < low || byte > high) return {0, length, false};
    value = (value << 6) | (byte & 0x3Fu);
    ++length;
  }
  return {value, length, true};
}

bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

std::string ReplaceInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const Decoded d = DecodeAt(text, at);
    if (d.valid) out.append(text.substr(at, d.length));
    else out.append(kReplacementCharacter);
    at += d.length;
  }
  return out;
}

bool IsXmlText(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const Decoded d = DecodeAt(text, at);
    // Well-formed UTF-8 is not enough: U+0000 and U+FFFE decode but are refused. Empty text
    // passes.
    if (!d.valid || !IsXmlChar(d.code_point)) return false;
    at += d.length;
  }
  return true;
}

std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Existing references are escaped again, "&lt;" becoming "&amp;lt;", so apply this once.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace regtool
