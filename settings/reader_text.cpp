#include "settings/reader_text.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "settings/text_helpers.h"
#include "settings/unaligned_load.h"

namespace xmlsettings {
namespace {

#if defined(__SSE2__)
// One bit per byte of the sixteen at `p` that is a tab, CR or LF / a space.
unsigned OtherSpaces(__m128i bytes) {
  const __m128i others = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')),
                                                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
  return static_cast<unsigned>(_mm_movemask_epi8(others));
}
unsigned Spaces(__m128i bytes) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
}
__m128i Load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
#endif

// True when any of the eight bytes of `word` is at or below the space (white space among them).
bool AnyAtOrBelowSpace(uint64_t word) { return ((word - 0x2121212121212121u) & ~word & 0x8080808080808080u) != 0; }

// True when folding changes nothing between the ends of `text`, which are not white space:
// no tab, CR or LF, and no two spaces in a row.
bool SingleSpaced(std::string_view text) {
  const char* const begin = text.data();
  const std::size_t n = text.size();
#if defined(__SSE2__)
  if (n >= 17) {
    // Blocks of sixteen, the last one overlapping the one before; each also looks at the byte
    // before it, so that two spaces across a block's edge are seen.
    for (std::size_t at = 1;; at += 16) {
      if (at + 16 > n) at = n - 16;
      const __m128i bytes = Load16(begin + at);
      if (OtherSpaces(bytes) != 0) return false;
      if ((Spaces(bytes) & Spaces(Load16(begin + at - 1))) != 0) return false;
      if (at + 16 == n) return true;
    }
  }
#endif
  // A short text without a byte at or below the space (a number, a name): two words that
  // overlap cover it.
  if (n >= 8) {
    if (!AnyAtOrBelowSpace(Load8(begin)) && !AnyAtOrBelowSpace(Load8(begin + n - 8))) return true;
  } else if (n >= 4) {
    if (!AnyAtOrBelowSpace(Load4(begin) | Load4(begin + n - 4) << 32)) return true;
  }
  // Else eight bytes at a time while none of them is at or below the space, then byte by byte.
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, begin + i, 8);
    if (AnyAtOrBelowSpace(word)) break;
  }
  bool after_space = false;  // text[i - 1], when there is one, is no space (or i is 0)
  for (; i < n; ++i) {
    const char c = begin[i];
    if (c == ' ' ? after_space : IsXmlSpace(c)) return false;
    after_space = c == ' ';
  }
  return true;
}

}  // namespace

std::string_view TrimXmlSpaceAtEnds(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin < end && IsXmlSpace(*begin)) ++begin;
#if defined(__SSE2__)
  // The end of an element's text is often the indentation before its end tag: sixteen bytes
  // at a time from the end.
  while (end - begin >= 16) {
    const __m128i bytes = Load16(end - 16);
    const unsigned kept = ~(OtherSpaces(bytes) | Spaces(bytes)) & 0xFFFFu;
    if (kept != 0) {
      end -= 16 - (32 - static_cast<unsigned>(__builtin_clz(kept)));
      return {begin, static_cast<std::size_t>(end - begin)};
    }
    end -= 16;
  }
#endif
  while (end > begin && IsXmlSpace(end[-1])) --end;
  return {begin, static_cast<std::size_t>(end - begin)};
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

std::string_view FoldedText(std::string_view utf8, bool fold, std::string& scratch) {
  if (!fold) return utf8;
  utf8 = TrimXmlSpace(utf8);
  if (SingleSpaced(utf8)) return utf8;
  scratch.assign(utf8);
  NormalizeElementText(scratch, /*preserve_space=*/false);
  return scratch;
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
