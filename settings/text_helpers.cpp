// Lower-casing, path parts and the UTF-8 / UTF-16 conversions.
#include "settings/text_helpers.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/code_page.h"

namespace xmlsettings {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

template <class Char>
std::size_t LastSeparator(std::basic_string_view<Char> path) {
  const Char separators[] = {Char('/'), Char('\\'), Char(':')};
  return path.find_last_of(std::basic_string_view<Char>(separators, 3));
}

template <class Char>
std::basic_string<Char> FileNameOf(std::basic_string_view<Char> path) {
  const std::size_t at = LastSeparator(path);
  return std::basic_string<Char>(at == path.npos ? path : path.substr(at + 1));
}

template <class Char>
std::basic_string<Char> DirectoryOf(std::basic_string_view<Char> path) {
  const std::size_t at = LastSeparator(path);
  return std::basic_string<Char>(at == path.npos ? path : path.substr(0, at));
}

bool InRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

void AppendCodePoint(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

}  // namespace

std::u16string LowerCase(std::u16string_view text) {
  std::u16string lower(text);
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return lower;
}

std::u16string FileNamePart(std::u16string_view path) { return FileNameOf(path); }
std::string FileNamePart(std::string_view path) { return FileNameOf(path); }
std::u16string DirectoryPart(std::u16string_view path) { return DirectoryOf(path); }
std::string DirectoryPart(std::string_view path) { return DirectoryOf(path); }

// Each maximal part of an ill-formed sequence becomes one U+FFFD, the usual practice of UTF-8
// decoders: decoding resumes at the first byte that cannot continue the sequence.
std::u16string Utf8ToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      out += static_cast<char16_t>(b0);
      ++i;
      continue;
    }
    int trail = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
    char32_t cp = 0;
    if (InRange(b0, 0xC2, 0xDF)) {
      trail = 1;
      cp = b0 & 0x1Fu;
    } else if (InRange(b0, 0xE0, 0xEF)) {
      trail = 2;
      cp = b0 & 0x0Fu;
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;  // no surrogates
    } else if (InRange(b0, 0xF0, 0xF4)) {
      trail = 3;
      cp = b0 & 0x07u;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    ++i;
    bool complete = true;
    for (int k = 0; k < trail; ++k, ++i) {
      if (i >= n || !InRange(static_cast<unsigned char>(text[i]), low, high)) {
        complete = false;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3Fu);
      low = 0x80;
      high = 0xBF;
    }
    if (complete) {
      AppendCodePoint(out, cp);
    } else {
      out += kReplacement;
    }
  }
  return out;
}

std::u16string AnsiToWide(std::string_view text) {
  if (auto wide = platform::AnsiCodePageToWide(text)) return std::move(*wide);
  return Utf8ToWide(text);
}

std::string WideToAnsi(std::u16string_view text) {
  if (auto narrow = platform::WideToAnsiCodePage(text)) return std::move(*narrow);
  return WideToUtf8(text);
}

namespace {

// The length of the ASCII run at the start of `text`, eight bytes at a time.
std::size_t AsciiPrefixLength(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t chunk;
    std::memcpy(&chunk, p + i, 8);
    if ((chunk & 0x8080808080808080u) != 0) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// The length of the well-formed sequence at p[0] (a byte >= 0x80), or 0 when it is ill-formed
// or cut short; in that case *maximal gets the length of its maximal subpart (at least 1),
// which the decoders replace by one U+FFFD.
std::size_t SequenceLength(const unsigned char* p, std::size_t n, std::size_t* maximal) {
  const unsigned char b0 = p[0];
  std::size_t trail = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (InRange(b0, 0xC2, 0xDF)) {
    trail = 1;
  } else if (InRange(b0, 0xE0, 0xEF)) {
    trail = 2;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (InRange(b0, 0xF0, 0xF4)) {
    trail = 3;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    *maximal = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i <= trail; ++i) {
    if (i >= n || !InRange(p[i], low, high)) {
      *maximal = i;
      return 0;
    }
    low = 0x80;
    high = 0xBF;
  }
  return i;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    i += AsciiPrefixLength(p + i, n - i);
    if (i >= n) break;
    std::size_t maximal = 0;
    const std::size_t length = SequenceLength(p + i, n - i, &maximal);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void AppendRepairedUtf8(std::string_view text, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Copy the well-formed run in one piece.
    std::size_t run = i;
    while (run < n) {
      run += AsciiPrefixLength(p + run, n - run);
      if (run >= n) break;
      std::size_t maximal = 0;
      const std::size_t length = SequenceLength(p + run, n - run, &maximal);
      if (length == 0) break;
      run += length;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= n) break;
    std::size_t maximal = 1;
    SequenceLength(p + i, n - i, &maximal);
    out.append("\xEF\xBF\xBD", 3);
    i += maximal;
  }
}

std::size_t Utf8CutBefore(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  auto continues = [&text](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  // A sequence is at most four bytes: its lead byte lies at most three bytes back. A byte that
  // is not a continuation byte always starts a sequence (or stands alone), so cutting before it
  // splits nothing; after three continuation bytes no sequence can reach `at` either.
  std::size_t cut = at;
  for (int back = 0; back < 3 && cut > 0 && continues(cut); ++back) --cut;
  return continues(cut) ? at : cut;
}

std::size_t Utf8CharacterCount(std::string_view text) {
  std::size_t continuation = 0;
  for (char c : text) continuation += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 1 : 0;
  return text.size() - continuation;
}

std::string WideToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace xmlsettings
