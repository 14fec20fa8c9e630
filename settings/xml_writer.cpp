// The settings file writer: walks the tree once and streams UTF-8 straight to a sink.
#include "settings/xml_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xmlsettings {
namespace {

// How the writer treats each ASCII code unit inside a text or attribute value.
enum AsciiClass : uint8_t { kPlain, kSpace, kLt, kGt, kAmp, kApos, kQuot, kForbidden };

constexpr std::array<uint8_t, 128> MakeAsciiClasses() {
  std::array<uint8_t, 128> classes{};
  for (int c = 0; c < 0x20; ++c) classes[c] = kForbidden;
  classes['\t'] = classes['\n'] = classes['\r'] = classes[' '] = kSpace;
  classes['<'] = kLt;
  classes['>'] = kGt;
  classes['&'] = kAmp;
  classes['\''] = kApos;
  classes['"'] = kQuot;
  return classes;
}
constexpr std::array<uint8_t, 128> kAsciiClasses = MakeAsciiClasses();

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// XML 1.0 Fifth Edition NameStartChar, without ":".
bool IsNameStartChar(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

// XML 1.0 Fifth Edition NameChar, without ":".
bool IsNameChar(char32_t c) {
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool IsWritableAttributeName(std::u16string_view name) {
  return IsWritableMetaName(name) && name != u"xmlns";
}

const char* TypeNameOf(TXMLValueType type) {
  switch (type) {
    case TXMLValueType::None: return "None";
    case TXMLValueType::Boolean: return "Boolean";
    case TXMLValueType::Integer: return "Integer";
    case TXMLValueType::Int64: return "Int64";
    case TXMLValueType::Float: return "Float";
    case TXMLValueType::DateTime: return "DateTime";
    case TXMLValueType::String: return "String";
    case TXMLValueType::MultiString: return "MultiString";
    case TXMLValueType::Binary: return "Binary";
  }
  return "Unknown";
}

// Streams the file. Bytes gather in a buffer that goes to the sink whenever it fills, so the
// inner loops store bytes without checking any capacity but the buffer's.
class SettingsXmlWriter {
 public:
  explicit SettingsXmlWriter(const SettingsXmlSink& sink)
      : sink_(sink), buffers_{std::make_unique_for_overwrite<char[]>(kBufferSize), nullptr}, buffer_(buffers_[0].get()) {}
  SettingsXmlWriter(const SettingsXmlWriter&) = delete;
  SettingsXmlWriter& operator=(const SettingsXmlWriter&) = delete;

  const SettingsXmlShape& Shape() const { return shape_; }

  void Document(const TXMLKey& root, std::u16string_view application_name,
                std::u16string_view program_name) {
    Raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    StartLine(0);
    Raw("<Application");
    Attribute("Name", application_name);
    Raw(">");
    StartLine(1);
    Raw("<Program");
    Attribute("Name", program_name);
    Raw(">");
    Key(root, 2, "Configuration", /*named=*/false);
    StartLine(1);
    Raw("</Program>");
    StartLine(0);
    Raw("</Application>");
    Flush(/*last=*/true);
    shape_.total_bytes = flushed_;
  }

 private:
  // Fewer, larger writes: each write call to the file costs more than filling the buffer.
  static constexpr std::size_t kBufferSize = 256 * 1024;
  // The most one step of a loop below stores: a UTF-8 character, an escape, a hex byte pair.
  static constexpr std::size_t kMaxStep = 8;

  // The sink may go on using a piece until its next call returns, so the bytes after it go into
  // the other buffer.
  void Flush(bool last = false) {
    if (used_ == 0) return;
    sink_(std::string_view(buffer_, used_));
    flushed_ += used_;
    used_ = 0;
    if (last) return;
    if (!buffers_[1]) buffers_[1] = std::make_unique_for_overwrite<char[]>(kBufferSize);
    std::swap(buffers_[0], buffers_[1]);
    buffer_ = buffers_[0].get();
  }
  void Room(std::size_t n) {
    if (used_ + n > kBufferSize) Flush();
  }
  void Put(char c) { buffer_[used_++] = c; }
  void PutBytes(const char* bytes, std::size_t n) {
    std::memcpy(buffer_ + used_, bytes, n);
    used_ += n;
  }
  // Short literals and numbers only: at most the buffer's size.
  void Raw(std::string_view bytes) {
    Room(bytes.size());
    PutBytes(bytes.data(), bytes.size());
  }
  // A literal, where Room has been made for it: a copy of a size known when compiling.
  template <std::size_t N>
  void Literal(const char (&text)[N]) {
    std::memcpy(buffer_ + used_, text, N - 1);
    used_ += N - 1;
  }

  // The longest line start (a line end and indentation) copied in one piece; deeper lines
  // take StartLine's loop.
  static constexpr std::size_t kQuickLine = 64;
  static constexpr char kIndent[kQuickLine + 1] =
      "\n                                                               ";
  static_assert(sizeof kIndent == kQuickLine + 1);

  // A line start at `depth` followed by room for `then` bytes of literals.
  void Line(int depth, std::size_t then) {
    const std::size_t line = 1 + 2 * static_cast<std::size_t>(depth);
    if (line > kQuickLine) {
      StartLine(depth);
      Room(then);
      return;
    }
    if (depth + 1 > shape_.deepest_level) shape_.deepest_level = depth + 1;
    Room(kQuickLine + then);
    std::memcpy(buffer_ + used_, kIndent, kQuickLine);  // one copy of a fixed size
    used_ += line;
  }

  std::size_t Written() const { return flushed_ + used_; }

  // A line end and two spaces per level; an element starts there, at level depth + 1.
  void StartLine(int depth) {
    if (depth + 1 > shape_.deepest_level) shape_.deepest_level = depth + 1;
    const std::size_t line = 1 + 2 * static_cast<std::size_t>(depth);
    if (line <= kQuickLine) {  // the usual depth: one copy
      Room(line);
      PutBytes(kIndent, line);
      return;
    }
    Room(1);
    Put('\n');
    for (std::size_t spaces = 2 * static_cast<std::size_t>(depth); spaces > 0;) {
      Room(1);
      std::size_t n = std::min(spaces, kBufferSize - used_);
      std::memset(buffer_ + used_, ' ', n);
      used_ += n;
      spaces -= n;
    }
  }

#if defined(__SSE2__)
  // One bit pair per code unit of the eight at `p` that needs more than a copy: below the space
  // or above "~", one of <>&'", or a space after a space (`space_before`: the unit before them).
  static unsigned NotPlain(const char16_t* p, bool space_before) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i odd = _mm_or_si128(_mm_cmplt_epi16(units, _mm_set1_epi16(0x20)),
                               _mm_cmpgt_epi16(units, _mm_set1_epi16(0x7E)));
    odd = _mm_or_si128(odd, _mm_cmpeq_epi16(units, _mm_set1_epi16('<')));
    odd = _mm_or_si128(odd, _mm_cmpeq_epi16(units, _mm_set1_epi16('>')));
    odd = _mm_or_si128(odd, _mm_cmpeq_epi16(units, _mm_set1_epi16('&')));
    odd = _mm_or_si128(odd, _mm_cmpeq_epi16(units, _mm_set1_epi16('\'')));
    odd = _mm_or_si128(odd, _mm_cmpeq_epi16(units, _mm_set1_epi16('"')));
    const auto spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(units, _mm_set1_epi16(' '))));
    return static_cast<unsigned>(_mm_movemask_epi8(odd)) | (spaces & ((spaces << 2) | (space_before ? 3u : 0u)));
  }
  static void StorePacked(char* dst, const char16_t* p) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(units, units));
  }
#endif

  // The usual name or short text, up to 15 code units that need nothing but a copy: eight or
  // more in two overlapping blocks of eight, fewer one by one. Its length in bytes, or 0 for
  // any other text (nothing is written then).
  std::size_t ShortPlainText(std::u16string_view text) {
    const std::size_t n = text.size();
    if (n == 0 || n > 15 || used_ + 16 > kBufferSize) return 0;
    const char16_t* p = text.data();
    if (n < 8) {
      char* const dst = buffer_ + used_;
      for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (c >= 0x80 || kAsciiClasses[c] != kPlain) return 0;
        dst[i] = static_cast<char>(c);
      }
      used_ += n;
      return n;
    }
#if defined(__SSE2__)
    // The second block starts inside the first, so every pair of neighbours lies in one block.
    if (NotPlain(p, false) != 0 || NotPlain(p + n - 8, false) != 0) return 0;
    StorePacked(buffer_ + used_, p);
    StorePacked(buffer_ + used_ + n - 8, p + n - 8);
    used_ += n;
    return n;
#else
    return 0;
#endif
  }

  // The text escaped, whitespace runs folded to one space, characters XML cannot carry
  // replaced by U+FFFD, encoded as UTF-8. Returns the number of bytes written.
  std::size_t Text(std::u16string_view text) {
    if (std::size_t n = ShortPlainText(text)) return n;
    const std::size_t start = Written();
    bool in_space_run = false;
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    // A local cursor: stores through buffer_ could alias used_, which would be reloaded and
    // stored again for every byte.
    char* buffer = buffer_;
    char* dst = buffer + used_;
    char* limit = buffer + kBufferSize - kMaxStep;
    auto put3 = [&dst](const char* bytes) {
      dst[0] = bytes[0];
      dst[1] = bytes[1];
      dst[2] = bytes[2];
      dst += 3;
    };
    while (p < end) {
      if (dst > limit) {
        used_ = static_cast<std::size_t>(dst - buffer);
        Flush();
        buffer = buffer_;  // the other one now
        dst = buffer;
        limit = buffer + kBufferSize - kMaxStep;
      }
#if defined(__SSE2__)
      // Eight code units at a time while they are ASCII that needs no escape: printable, none
      // of <>&'", and no space that starts or continues a run of white space.
      {
        const char16_t* const block_end = p + std::min(static_cast<std::size_t>(end - p),
                                                       static_cast<std::size_t>(limit - dst) + 1) / 8 * 8;
        bool moved = false;
        while (p < block_end) {
          const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
          // Below 0x20 or above 0x7E (compared as signed numbers, 0x8000 and up are below 0x20).
          __m128i odd = _mm_or_si128(_mm_cmplt_epi16(units, _mm_set1_epi16(0x20)),
                                     _mm_cmpgt_epi16(units, _mm_set1_epi16(0x7E)));
          odd = _mm_or_si128(odd, _mm_cmpeq_epi16(units, _mm_set1_epi16('<')));
          odd = _mm_or_si128(odd, _mm_cmpeq_epi16(units, _mm_set1_epi16('>')));
          odd = _mm_or_si128(odd, _mm_cmpeq_epi16(units, _mm_set1_epi16('&')));
          odd = _mm_or_si128(odd, _mm_cmpeq_epi16(units, _mm_set1_epi16('\'')));
          odd = _mm_or_si128(odd, _mm_cmpeq_epi16(units, _mm_set1_epi16('"')));
          if (_mm_movemask_epi8(odd) != 0) break;
          // One mask bit pair per unit; a space next to a space (or after a run) folds.
          const auto spaces =
              static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(units, _mm_set1_epi16(' '))));
          const unsigned space_before = (spaces << 2) | (in_space_run ? 3u : 0u);
          if ((spaces & space_before) != 0) break;
          _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(units, units));
          dst += 8;
          p += 8;
          in_space_run = (spaces & 0xC000u) != 0;
          moved = true;
        }
        if (moved) continue;
      }
#endif
      // Fast path: a run of ASCII that needs no escape is copied as it is, as far as the
      // buffer has room.
      if (*p < 0x80 && kAsciiClasses[*p] == kPlain) {
        const std::size_t room = static_cast<std::size_t>(limit - dst) + 1;
        const char16_t* const run_end = p + std::min(room, static_cast<std::size_t>(end - p));
        do {
          *dst++ = static_cast<char>(*p++);
        } while (p < run_end && *p < 0x80 && kAsciiClasses[*p] == kPlain);
        in_space_run = false;
        continue;
      }
      char32_t c = *p++;
      if (c < 0x80) {
        switch (kAsciiClasses[c]) {
          case kPlain: *dst++ = static_cast<char>(c); break;
          case kSpace:
            if (!in_space_run) *dst++ = ' ';
            in_space_run = true;
            continue;
          case kLt: std::memcpy(dst, "&lt;", 4); dst += 4; break;
          case kGt: std::memcpy(dst, "&gt;", 4); dst += 4; break;
          case kAmp: std::memcpy(dst, "&amp;", 5); dst += 5; break;
          case kApos: std::memcpy(dst, "&apos;", 6); dst += 6; break;
          case kQuot: std::memcpy(dst, "&quot;", 6); dst += 6; break;
          default: put3(kReplacementCharacter); break;
        }
      } else if (c < 0x800) {
        dst[0] = static_cast<char>(0xC0 | (c >> 6));
        dst[1] = static_cast<char>(0x80 | (c & 0x3F));
        dst += 2;
      } else if (IsHighSurrogate(c)) {
        if (p < end && IsLowSurrogate(*p)) {
          char32_t code = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(*p++) - 0xDC00);
          dst[0] = static_cast<char>(0xF0 | (code >> 18));
          dst[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
          dst[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          dst[3] = static_cast<char>(0x80 | (code & 0x3F));
          dst += 4;
        } else {
          put3(kReplacementCharacter);
        }
      } else if (IsLowSurrogate(c) || c >= 0xFFFE) {
        put3(kReplacementCharacter);
      } else {
        dst[0] = static_cast<char>(0xE0 | (c >> 12));
        dst[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        dst[2] = static_cast<char>(0x80 | (c & 0x3F));
        dst += 3;
      }
      in_space_run = false;
    }
    used_ = static_cast<std::size_t>(dst - buffer);
    return Written() - start;
  }

  void NoteText(std::size_t bytes) {
    if (bytes > shape_.longest_text) shape_.longest_text = bytes;
  }
  void NoteName(std::size_t bytes) {
    if (bytes > shape_.longest_name) shape_.longest_name = bytes;
  }
  void TextContent(std::u16string_view text) { NoteText(Text(text)); }
  void Name(std::u16string_view name) { NoteName(Text(name)); }

  // ` name="text"`.
  void Attribute(std::string_view name, std::u16string_view text) {
    Room(name.size() + 3);
    Put(' ');
    PutBytes(name.data(), name.size());
    PutBytes("=\"", 2);
    TextContent(text);
    Raw("\"");
  }
  // ` name="text"` with a text that needs no escaping.
  void AsciiAttribute(std::string_view name, std::string_view text) {
    Raw(" ");
    Raw(name);
    Raw("=\"");
    Raw(text);
    Raw("\"");
  }
  // ` name="text"` with a name from the tree (already known to be an XML name).
  void Attribute(std::u16string_view name, std::u16string_view text) {
    Raw(" ");
    Name(name);
    Raw("=\"");
    TextContent(text);
    Raw("\"");
  }

  // A large tree's values lie apart in the heap, and walking them waits on memory more than
  // it computes. The key's array of values is contiguous, so the value objects are fetched
  // well ahead; the texts they point to, once the object is there, two values ahead.
  void Values(const XMLValues& values, int depth) {
    constexpr std::size_t kObjectsAhead = 8;
    constexpr std::size_t kTextsAhead = 2;
    const std::size_t n = values.size();
    const auto first = values.begin();
    for (std::size_t i = 0; i < std::min(n, kObjectsAhead); ++i) __builtin_prefetch(first[i].second.get());
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kObjectsAhead < n) __builtin_prefetch(first[i + kObjectsAhead].second.get());
      if (i + kTextsAhead < n) {
        const TXMLValue& ahead = *first[i + kTextsAhead].second;
        __builtin_prefetch(ahead.Name().data());
        __builtin_prefetch(ahead.StringData().data());
        if (ahead.HasMetadata()) __builtin_prefetch(ahead.GetMetadata().Text().data());
      }
      Value(*first[i].second, depth);
    }
  }

  void Key(const TXMLKey& key, int depth, std::string_view element, bool named) {
    StartLine(depth);
    Raw("<");
    Raw(element);
    if (named) Attribute("Name", key.Name());
    if (key.Values().empty() && key.Keys().empty()) {
      Raw("/>");
      return;
    }
    Raw(">");
    Values(key.Values(), depth + 1);
    for (const auto& [name, sub_key] : key.Keys()) Key(*sub_key, depth + 1, "Key", /*named=*/true);
    StartLine(depth);
    Raw("</");
    Raw(element);
    Raw(">");
  }

  // The fixed parts of a value's lines go in a few copies of known sizes, with one check of
  // the buffer's room for each run of them.
  void Value(const TXMLValue& value, int depth) {
    Line(depth, 16);
    Literal("<Value Name=\"");
    TextContent(value.Name());
    Room(32);
    Literal("\" Type=\"");
    TypeName(value.GetType());
    if (value.GetType() == TXMLValueType::MultiString) {
      const char16_t delimiter = value.Delimiter();
      const char16_t quote_char = value.QuoteChar();
      Literal("\" Delimiter=\"");
      TextContent(std::u16string_view(&delimiter, 1));
      Room(16);
      Literal("\" QuoteChar=\"");
      TextContent(std::u16string_view(&quote_char, 1));
      Room(2);
    }
    Literal("\">");
    Line(depth + 1, 16);
    Literal("<Contents>");
    Contents(value);
    Room(16);
    Literal("</Contents>");
    if (value.HasMetadata()) Metadata(value.GetMetadata(), depth + 1);
    Line(depth, 16);
    Literal("</Value>");
  }

  // The type's name, where Room has been made for sixteen bytes.
  void TypeName(TXMLValueType type) {
    const char* name = TypeNameOf(type);
    const std::size_t n = std::strlen(name);  // at most "MultiString"
    std::memcpy(buffer_ + used_, name, n);
    used_ += n;
  }

  // The value's file text form, as GetAsString gives it, without building that text.
  void Contents(const TXMLValue& value) {
    switch (value.GetType()) {
      case TXMLValueType::None: Raw("None"); return;
      case TXMLValueType::Boolean: Raw(value.GetAsBool() ? "true" : "false"); return;
      case TXMLValueType::Integer: Number(value.GetAsInteger()); return;
      case TXMLValueType::Int64: Number(value.GetAsInt64()); return;
      case TXMLValueType::String: TextContent(value.StringData()); return;
      case TXMLValueType::MultiString: MultiStringText(value); return;
      case TXMLValueType::Binary: Hex(value.BinaryData()); return;
      case TXMLValueType::Float: Float(value.GetAsFloat()); return;
      case TXMLValueType::DateTime: {
        TXMLDateTime date;
        value.GetAsDateTime(&date);
        Date(date);
        return;
      }
    }
    TextContent(value.GetAsString());
  }

  // As FloatToText: printf's %.10g in the C locale.
  void Float(double number) {
    char digits[64];
    auto result = std::to_chars(digits, digits + sizeof digits, number, std::chars_format::general, 10);
    Raw(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
  }

  // As DateTimeToText: the date, then the time unless it is midnight, the seconds unless 0.
  // Fields in their usual ranges are formatted by hand; others (nothing checks the ranges) by
  // printf, whose padding rules they need.
  void Date(const TXMLDateTime& date) {
    const bool with_time = date.Hour != 0 || date.Minute != 0 || date.Second != 0;
    const bool usual = InRange(date.Day, 0, 99) && InRange(date.Month, 0, 99) && InRange(date.Year, 0, 9999) &&
                       InRange(date.Hour, 0, 99) && InRange(date.Minute, 0, 99) && InRange(date.Second, 0, 99);
    char text[96];
    std::size_t n = 0;
    if (usual) {
      auto two = [&text, &n](int value, char pad) {
        text[n++] = value >= 10 ? static_cast<char>('0' + value / 10) : pad;
        text[n++] = static_cast<char>('0' + value % 10);
      };
      two(date.Day, ' ');
      text[n++] = '.';
      two(date.Month, '0');
      text[n++] = '.';
      two(date.Year / 100, '0');
      two(date.Year % 100, '0');
      if (with_time) {
        text[n++] = ' ';
        two(date.Hour, '0');
        text[n++] = ':';
        two(date.Minute, '0');
        if (date.Second != 0) {
          text[n++] = ':';
          two(date.Second, '0');
        }
      }
    } else if (!with_time) {
      n = static_cast<std::size_t>(std::snprintf(text, sizeof text, "%2d.%02d.%04d", date.Day, date.Month, date.Year));
    } else if (date.Second != 0) {
      n = static_cast<std::size_t>(std::snprintf(text, sizeof text, "%2d.%02d.%04d %02d:%02d:%02d", date.Day,
                                                 date.Month, date.Year, date.Hour, date.Minute, date.Second));
    } else {
      n = static_cast<std::size_t>(std::snprintf(text, sizeof text, "%2d.%02d.%04d %02d:%02d", date.Day, date.Month,
                                                 date.Year, date.Hour, date.Minute));
    }
    Raw(std::string_view(text, n));
  }

  static bool InRange(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

  template <class Int>
  void Number(Int number) {
    constexpr std::size_t kLongest = 20;  // "-9223372036854775808"
    Room(kLongest);
    char* const at = buffer_ + used_;
    used_ += static_cast<std::size_t>(std::to_chars(at, at + kLongest, number).ptr - at);
  }

  // Two digits per byte, low four bits first, a table's pair at a time.
  void Hex(std::span<const uint8_t> bytes) {
    static constexpr auto kPairs = [] {
      std::array<char, 512> pairs{};
      for (int byte = 0; byte < 256; ++byte) {
        pairs[2 * byte] = kHexDigits[byte & 0x0F];
        pairs[2 * byte + 1] = kHexDigits[byte >> 4];
      }
      return pairs;
    }();
    for (std::size_t at = 0; at < bytes.size();) {
      Room(2);
      const std::size_t n = std::min(bytes.size() - at, (kBufferSize - used_) / 2);
      char* dst = buffer_ + used_;
      for (std::size_t i = 0; i < n; ++i, dst += 2) std::memcpy(dst, &kPairs[2 * bytes[at + i]], 2);
      used_ += 2 * n;
      at += n;
    }
    NoteText(2 * bytes.size());
  }

  // The items joined as one text first, so that whitespace runs and surrogate pairs that
  // span an item's edge are written as they are in the joined text.
  void MultiStringText(const TXMLValue& value) {
    const XMLItemList items = value.Items();
    if (items.empty()) return;
    scratch_.clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) scratch_.push_back(value.Delimiter());
      scratch_.push_back(value.QuoteChar());
      scratch_.append(items[i]);
      scratch_.push_back(value.QuoteChar());
    }
    TextContent(scratch_);
  }

  void Metadata(const TXMLMetadata& metadata, int depth) {
    bool open = false;
    bool has_children = false;
    if (!metadata.Text().empty()) {
      Line(depth, 16);
      Literal("<Metadata>");
      TextContent(metadata.Text());
      open = true;
    }
    for (const auto& [name, item] : metadata.MetaAttributes()) {
      if (!meta_names_.Writable(name) || !HasSomethingToWrite(*item)) continue;
      if (!open) {
        Line(depth, 16);
        Literal("<Metadata>");
        open = true;
      }
      Line(depth + 1, 1);
      Literal("<");
      Name(name);
      for (const auto& [attribute_name, attribute_text] : item->Attributes()) {
        if (attribute_names_.Writable(attribute_name)) Attribute(attribute_name, attribute_text);
      }
      Room(4);
      if (item->Text().empty()) {
        Literal("/>");
      } else {
        Literal(">");
        TextContent(item->Text());
        Room(2);
        Literal("</");
        Name(name);
        Raw(">");
      }
      has_children = true;
    }
    if (!open) return;
    if (has_children) StartLine(depth);
    Raw("</Metadata>");
  }

  bool HasSomethingToWrite(const TXMLMetaAttribute& item) {
    if (!item.Text().empty()) return true;
    for (const auto& entry : item.Attributes()) {
      if (attribute_names_.Writable(entry.first)) return true;
    }
    return false;
  }

  // Whether names can be written, for the last few names met. Metadata names repeat from value
  // to value, and a file's reader makes them share one text, so the same text comes back again
  // and again. The tree does not change while it is written, so within one write a text's
  // address and length stand for the text.
  template <bool (*Check)(std::u16string_view)>
  class NameChecks {
   public:
    bool Writable(std::u16string_view name) {
      if (name.data() == nullptr) return Check(name);
      for (const Seen& seen : seen_) {
        if (seen.data == name.data() && seen.size == name.size()) return seen.writable;
      }
      const bool writable = Check(name);
      seen_[next_] = {name.data(), name.size(), writable};
      next_ = (next_ + 1) % seen_.size();
      return writable;
    }

   private:
    struct Seen {
      const char16_t* data = nullptr;
      std::size_t size = 0;
      bool writable = false;
    };
    std::array<Seen, 4> seen_{};
    std::size_t next_ = 0;
  };
  NameChecks<IsWritableMetaName> meta_names_;
  NameChecks<IsWritableAttributeName> attribute_names_;

  const SettingsXmlSink& sink_;
  std::unique_ptr<char[]> buffers_[2];  // the one being filled first; the second once needed
  char* buffer_;                        // buffers_[0]'s
  std::size_t used_ = 0;
  std::size_t flushed_ = 0;
  std::u16string scratch_;
  SettingsXmlShape shape_;
};

// About the size of the file's text for the key's content at `depth`, counting one byte per
// code unit of text (an estimate: escapes and non-ASCII characters make the text longer).
std::size_t EstimatedSize(const TXMLKey& key, int depth) {
  const std::size_t indent = 2 * static_cast<std::size_t>(depth) + 1;
  std::size_t size = 2 * indent + 24 + key.Name().size();
  for (const auto& [name, value] : key.Values()) {
    size += 3 * indent + 72 + name.size();  // <Value ...>, <Contents>, </Value>, the line ends
    switch (value->GetType()) {
      case TXMLValueType::String: size += value->StringData().size(); break;
      case TXMLValueType::MultiString:
        size += 40;
        for (const auto& item : value->Items()) size += item.size() + 8;
        break;
      case TXMLValueType::Binary: size += 2 * value->BinaryLength(); break;
      default: size += 24; break;
    }
    const TXMLMetadata& metadata = value->GetMetadata();
    if (metadata.Text().empty() && metadata.MetaAttributes().empty()) continue;
    size += 2 * indent + 24 + metadata.Text().size();
    for (const auto& [item_name, item] : metadata.MetaAttributes()) {
      size += indent + 8 + 2 * item_name.size() + item->Text().size();
      for (const auto& [attribute_name, text] : item->Attributes()) {
        size += 4 + attribute_name.size() + text.size();
      }
    }
  }
  for (const auto& [name, sub_key] : key.Keys()) size += EstimatedSize(*sub_key, depth + 1);
  return size;
}

}  // namespace

bool IsWritableMetaName(std::u16string_view name) {
  if (name.empty()) return false;
  // The usual name: ASCII letters, digits and "_-." after a letter or "_".
  const auto ascii_name_char = [](char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  };
  const char16_t head = name[0];
  if (((head >= 'a' && head <= 'z') || (head >= 'A' && head <= 'Z') || head == '_') &&
      std::all_of(name.begin() + 1, name.end(), ascii_name_char)) {
    return true;
  }
  bool first = true;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char32_t c = name[i];
    if (IsHighSurrogate(c)) {
      if (i + 1 >= name.size() || !IsLowSurrogate(name[i + 1])) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(name[++i]) - 0xDC00);
    } else if (IsLowSurrogate(c)) {
      return false;
    }
    if (first ? !IsNameStartChar(c) : !IsNameChar(c)) return false;
    first = false;
  }
  return true;
}

void StreamSettingsXml(const TXMLKey& root, std::u16string_view application_name,
                       std::u16string_view program_name, const SettingsXmlSink& sink,
                       SettingsXmlShape* shape, const SettingsXmlSinkEnd& end) {
  SettingsXmlWriter writer(sink);
  // Made after the writer, so that `end` runs before the writer's buffers go, also when the
  // writer or the sink throws.
  struct CallEnd {
    const SettingsXmlSinkEnd& end;
    ~CallEnd() {
      if (end) end();
    }
  } const call_end{end};
  writer.Document(root, application_name, program_name);
  if (shape != nullptr) *shape = writer.Shape();
}

std::string WriteSettingsXml(const TXMLKey& root, std::u16string_view application_name,
                             std::u16string_view program_name, SettingsXmlShape* shape) {
  std::string out;
  // Growing a large string step by step costs far more than the walk that sizes it first.
  out.reserve(EstimatedSize(root, 2) + application_name.size() + program_name.size() + 256);
  StreamSettingsXml(root, application_name, program_name,
                    [&out](std::string_view bytes) { out.append(bytes); }, shape);
  return out;
}

}  // namespace xmlsettings
