// The settings file writer: walks the tree once and streams UTF-8 straight into one string.
#include "settings/xml_writer.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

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

// Streams the file. Bytes gather in a small buffer that is appended to the output string
// whenever it fills, so the inner loops store bytes without checking the string's capacity.
class SettingsXmlWriter {
 public:
  explicit SettingsXmlWriter(std::string& out) : out_(out) {}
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
    Flush();
  }

 private:
  static constexpr std::size_t kBufferSize = 8192;
  // The most one step of a loop below stores: a UTF-8 character, an escape, a hex byte pair.
  static constexpr std::size_t kMaxStep = 8;

  void Flush() {
    out_.append(buffer_, used_);
    used_ = 0;
  }
  void Room(std::size_t n) {
    if (used_ + n > kBufferSize) Flush();
  }
  void Put(char c) { buffer_[used_++] = c; }
  void PutBytes(const char* bytes, std::size_t n) {
    std::memcpy(buffer_ + used_, bytes, n);
    used_ += n;
  }
  void Raw(std::string_view bytes) {
    if (bytes.size() > kBufferSize) {
      Flush();
      out_.append(bytes);
      return;
    }
    Room(bytes.size());
    PutBytes(bytes.data(), bytes.size());
  }

  std::size_t Written() const { return out_.size() + used_; }

  // A line end and two spaces per level; an element starts there, at level depth + 1.
  void StartLine(int depth) {
    if (depth + 1 > shape_.deepest_level) shape_.deepest_level = depth + 1;
    std::size_t n = 1 + 2 * static_cast<std::size_t>(depth);
    if (n > kBufferSize) {
      Flush();
      out_.push_back('\n');
      out_.append(n - 1, ' ');
      return;
    }
    Room(n);
    buffer_[used_] = '\n';
    std::memset(buffer_ + used_ + 1, ' ', n - 1);
    used_ += n;
  }

  void PutReplacementCharacter() { PutBytes("\xEF\xBF\xBD", 3); }

  // The text escaped, whitespace runs folded to one space, characters XML cannot carry
  // replaced by U+FFFD, encoded as UTF-8. Returns the number of bytes written.
  std::size_t Text(std::u16string_view text) {
    const std::size_t start = Written();
    bool in_space_run = false;
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    while (p < end) {
      Room(kMaxStep);
      char32_t c = *p++;
      if (c < 0x80) {
        switch (kAsciiClasses[c]) {
          case kPlain: Put(static_cast<char>(c)); break;
          case kSpace:
            if (!in_space_run) Put(' ');
            in_space_run = true;
            continue;
          case kLt: PutBytes("&lt;", 4); break;
          case kGt: PutBytes("&gt;", 4); break;
          case kAmp: PutBytes("&amp;", 5); break;
          case kApos: PutBytes("&apos;", 6); break;
          case kQuot: PutBytes("&quot;", 6); break;
          default: PutReplacementCharacter(); break;
        }
      } else if (c < 0x800) {
        Put(static_cast<char>(0xC0 | (c >> 6)));
        Put(static_cast<char>(0x80 | (c & 0x3F)));
      } else if (IsHighSurrogate(c)) {
        if (p < end && IsLowSurrogate(*p)) {
          char32_t code = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(*p++) - 0xDC00);
          Put(static_cast<char>(0xF0 | (code >> 18)));
          Put(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
          Put(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
          Put(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
          PutReplacementCharacter();
        }
      } else if (IsLowSurrogate(c) || c >= 0xFFFE) {
        PutReplacementCharacter();
      } else {
        Put(static_cast<char>(0xE0 | (c >> 12)));
        Put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        Put(static_cast<char>(0x80 | (c & 0x3F)));
      }
      in_space_run = false;
    }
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
    for (const auto& [name, value] : key.Values()) Value(*value, depth + 1);
    for (const auto& [name, sub_key] : key.Keys()) Key(*sub_key, depth + 1, "Key", /*named=*/true);
    StartLine(depth);
    Raw("</");
    Raw(element);
    Raw(">");
  }

  void Value(const TXMLValue& value, int depth) {
    StartLine(depth);
    Raw("<Value");
    Attribute("Name", value.Name());
    AsciiAttribute("Type", TypeNameOf(value.GetType()));
    if (value.GetType() == TXMLValueType::MultiString) {
      char16_t delimiter = value.Delimiter();
      char16_t quote_char = value.QuoteChar();
      Attribute("Delimiter", std::u16string_view(&delimiter, 1));
      Attribute("QuoteChar", std::u16string_view(&quote_char, 1));
    }
    Raw(">");
    StartLine(depth + 1);
    Raw("<Contents>");
    Contents(value);
    Raw("</Contents>");
    Metadata(value.GetMetadata(), depth + 1);
    StartLine(depth);
    Raw("</Value>");
  }

  // The value's file text form, as GetAsString gives it, without building that text where
  // the type allows.
  void Contents(const TXMLValue& value) {
    switch (value.GetType()) {
      case TXMLValueType::None: Raw("None"); return;
      case TXMLValueType::Boolean: Raw(value.GetAsBool() ? "true" : "false"); return;
      case TXMLValueType::Integer: Number(value.GetAsInteger()); return;
      case TXMLValueType::Int64: Number(value.GetAsInt64()); return;
      case TXMLValueType::String: TextContent(value.StringData()); return;
      case TXMLValueType::MultiString: MultiStringText(value); return;
      case TXMLValueType::Binary: Hex(value.BinaryData()); return;
      case TXMLValueType::Float:
      case TXMLValueType::DateTime: break;
    }
    TextContent(value.GetAsString());
  }

  template <class Int>
  void Number(Int number) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, number);
    Raw(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
  }

  void Hex(const std::vector<uint8_t>& bytes) {
    for (uint8_t byte : bytes) {
      Room(2);
      Put(kHexDigits[byte & 0x0F]);
      Put(kHexDigits[byte >> 4]);
    }
    NoteText(2 * bytes.size());
  }

  // The items joined as one text first, so that whitespace runs and surrogate pairs that
  // span an item's edge are written as they are in the joined text.
  void MultiStringText(const TXMLValue& value) {
    const auto& items = value.Items();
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
      StartLine(depth);
      Raw("<Metadata>");
      TextContent(metadata.Text());
      open = true;
    }
    for (const auto& [name, item] : metadata.MetaAttributes()) {
      if (!IsWritableMetaName(name) || !HasSomethingToWrite(*item)) continue;
      if (!open) {
        StartLine(depth);
        Raw("<Metadata>");
        open = true;
      }
      StartLine(depth + 1);
      Raw("<");
      Name(name);
      for (const auto& [attribute_name, attribute_text] : item->Attributes()) {
        if (IsWritableAttributeName(attribute_name)) Attribute(attribute_name, attribute_text);
      }
      if (item->Text().empty()) {
        Raw("/>");
      } else {
        Raw(">");
        TextContent(item->Text());
        Raw("</");
        Name(name);
        Raw(">");
      }
      has_children = true;
    }
    if (!open) return;
    if (has_children) StartLine(depth);
    Raw("</Metadata>");
  }

  static bool HasSomethingToWrite(const TXMLMetaAttribute& item) {
    if (!item.Text().empty()) return true;
    for (const auto& entry : item.Attributes()) {
      if (IsWritableAttributeName(entry.first)) return true;
    }
    return false;
  }

  std::string& out_;
  char buffer_[kBufferSize];
  std::size_t used_ = 0;
  std::u16string scratch_;
  SettingsXmlShape shape_;
};

}  // namespace

bool IsWritableMetaName(std::u16string_view name) {
  if (name.empty()) return false;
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

void AppendSettingsXml(std::string& out, const TXMLKey& root, std::u16string_view application_name,
                       std::u16string_view program_name, SettingsXmlShape* shape) {
  SettingsXmlWriter writer(out);
  writer.Document(root, application_name, program_name);
  if (shape != nullptr) *shape = writer.Shape();
}

std::string WriteSettingsXml(const TXMLKey& root, std::u16string_view application_name,
                             std::u16string_view program_name, SettingsXmlShape* shape) {
  std::string out;
  out.reserve(16 * 1024);
  AppendSettingsXml(out, root, application_name, program_name, shape);
  return out;
}

}  // namespace xmlsettings
