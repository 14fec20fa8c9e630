#include "settings/reader_text.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "settings/text_helpers.h"

namespace xmlsettings {
namespace {

// True when folding changes nothing between the ends of `text`, which are not white space:
// no tab, CR or LF, and no two spaces in a row.
bool SingleSpaced(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
#if defined(__SSE2__)
  unsigned space_before = 0;  // the last byte of the previous block was a space
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i others = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')),
                                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
                                        _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
    if (_mm_movemask_epi8(others) != 0) return false;
    const auto spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
    if ((spaces & ((spaces << 1) | space_before)) != 0) return false;
    space_before = spaces >> 15;
  }
  bool after_space = space_before != 0;
#else
  bool after_space = false;
#endif
  for (; p < end; ++p) {
    const char c = *p;
    if (c == ' ' ? after_space : IsXmlSpace(c)) return false;
    after_space = c == ' ';
  }
  return true;
}

}  // namespace

std::string_view TrimXmlSpace(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsXmlSpace(text[begin])) ++begin;
  while (end > begin && IsXmlSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

void NormalizeElementText(std::string& text, bool preserve_space) {
  if (preserve_space) return;
  // The usual text: words with single spaces between them, perhaps white space at its ends
  // (the indentation before an end tag), which is cut off.
  const std::string_view trimmed = TrimXmlSpace(text);
  if (SingleSpaced(trimmed)) {
    const std::size_t begin = static_cast<std::size_t>(trimmed.data() - text.data());
    const std::size_t size = trimmed.size();
    if (begin > 0) std::memmove(text.data(), text.data() + begin, size);
    text.resize(size);
    return;
  }
  std::size_t out = 0;
  bool pending_space = false;
  for (char c : text) {
    if (IsXmlSpace(c)) {
      pending_space = out > 0;
      continue;
    }
    if (pending_space) text[out++] = ' ';
    pending_space = false;
    text[out++] = c;
  }
  text.resize(out);
}

std::u16string Widen(std::string_view utf8) {
  std::u16string wide;
  WidenInto(wide, utf8);
  return wide;
}

void WidenInto(std::u16string& out, std::string_view utf8) {
  const std::size_t n = utf8.size();
  out.resize(n);  // never fewer code units than bytes in the ASCII start
  char16_t* const wide = out.data();
  const char* const bytes = utf8.data();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    if (_mm_movemask_epi8(block) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + i), _mm_unpacklo_epi8(block, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + i + 8), _mm_unpackhi_epi8(block, zero));
  }
  // The usual name or number is shorter than a block: eight bytes at a time.
  for (; i + 8 <= n; i += 8) {
    const __m128i block = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + i));
    if (_mm_movemask_epi8(block) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + i), _mm_unpacklo_epi8(block, zero));
  }
#endif
  for (; i < n && static_cast<unsigned char>(bytes[i]) < 0x80; ++i) wide[i] = static_cast<char16_t>(bytes[i]);
  if (i < n) {
    out.resize(i);
    out += Utf8ToWide(utf8.substr(i));  // starts at a sequence's start
  }
}

}  // namespace xmlsettings
