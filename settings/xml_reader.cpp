// Reading settings files. libxml2's SAX2 parser streams the document straight into a tree of
// its own (no document is built); the store merges that tree into its own only once the whole
// document has proved well-formed, so a failed read changes nothing.
#include "settings/xml_reader.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/files.h"
#include "platform/system_error.h"
#include "settings/report.h"
#include "settings/text_helpers.h"
#include "settings/value_text.h"
#include "settings/xml_feed.h"

namespace xmlsettings {
namespace {

// ---- Texts ----

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimXmlSpace(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsXmlSpace(text[begin])) ++begin;
  while (end > begin && IsXmlSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// An element's text: each run of spaces, tabs, CRs and LFs becomes one space and the ends are
// trimmed, unless the element keeps its white space (xml:space="preserve").
void NormalizeElementText(std::string& text, bool preserve_space) {
  if (preserve_space) return;
  // The usual text is left as it is: words with single spaces between them.
  bool after_space = true;  // a space at the start would be trimmed
  bool unchanged = true;
  for (char c : text) {
    if (c == ' ' ? after_space : IsXmlSpace(c)) {
      unchanged = false;
      break;
    }
    after_space = c == ' ';
  }
  if (unchanged && !after_space) return;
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

// True when `text` equals the lower-case ASCII word `lower` in any ASCII letter case.
bool EqualsNoCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The length of the ASCII run at the start of `text`, eight bytes at a time.
std::size_t AsciiPrefixLength(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t chunk;
    std::memcpy(&chunk, text.data() + i, 8);
    if ((chunk & 0x8080808080808080u) != 0) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

// UTF-8 to UTF-16 as Utf8ToWide does, with the usual all-ASCII text widened in one pass.
std::u16string Widen(std::string_view utf8) {
  const std::size_t ascii = AsciiPrefixLength(utf8);
  std::u16string wide(ascii, u'\0');
  for (std::size_t i = 0; i < ascii; ++i) wide[i] = static_cast<char16_t>(utf8[i]);
  if (ascii < utf8.size()) wide += Utf8ToWide(utf8.substr(ascii));  // starts at a sequence's start
  return wide;
}

// The same into `out`, whose buffer is reused: for texts that are read and dropped. The ASCII
// start is widened sixteen bytes at a time where the processor allows.
void WidenInto(std::u16string& out, std::string_view utf8) {
  const std::size_t n = utf8.size();
  out.resize(n);  // never fewer code units than bytes in the ASCII start
  char16_t* const wide = out.data();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(utf8.data() + i));
    if (_mm_movemask_epi8(bytes) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + i + 8), _mm_unpackhi_epi8(bytes, zero));
  }
#endif
  for (; i < n && static_cast<unsigned char>(utf8[i]) < 0x80; ++i) wide[i] = static_cast<char16_t>(utf8[i]);
  if (i < n) {
    out.resize(i);
    out += Utf8ToWide(utf8.substr(i));  // starts at a sequence's start
  }
}

// ---- The SAX2 handlers ----

// The longest text of one element, in characters; libxml2 bounds ASCII texts alike.
constexpr std::size_t kMaxTextCharacters = 10'000'000;
// The most elements open around a new one.
constexpr std::size_t kMaxOpenElements = 256;

// What an open element means to the reader. Elements whose content is not read get no frame.
enum class Role : uint8_t {
  kRoot,
  kProgram,
  kConfiguration,
  kKey,
  kValue,
  kContents,
  kMetadata,
  kMetaItem,
};

struct Frame {
  Role role;
  bool preserve_space;
  TXMLKey* key;  // kConfiguration and kKey: the key being filled
};

// The character data of one element as it arrives, with its length in characters (the limit
// on a text counts characters, whatever their encoding).
// Characters are counted only once the bytes exceed the limit: there are never more characters
// than bytes.
struct ElementText {
  std::string bytes;
  std::size_t characters = 0;  // in bytes[0, counted)
  std::size_t counted = 0;

  void clear() {
    bytes.clear();
    characters = 0;
    counted = 0;
  }
};

// One child element of a value's "Metadata".
struct MetaItem {
  std::string name;
  ElementText text;
  std::vector<std::pair<std::string, std::string>> attributes;  // in document order
};

// The "Value" being read: a value is created when its element ends. None of these nests in an
// element of its own kind, so one of each is enough, and their buffers are reused.
struct PendingValue {
  std::string name;
  std::string type;
  std::string delimiter;
  std::string quote_char;
  ElementText own_text;
  bool contents_seen = false;
  ElementText contents;
  bool metadata_seen = false;
  ElementText metadata_text;
  std::vector<MetaItem> items;
  std::size_t item_count = 0;  // items in use; the rest keep their buffers
};

struct ParseState {
  xmlParserCtxtPtr parser = nullptr;
  std::string application_name;
  std::string program_name;
  std::unique_ptr<TXMLKey> configuration = std::make_unique<TXMLKey>(std::u16string(kRootKeyName));
  std::vector<Frame> stack;
  int ignored_depth = 0;  // > 0 inside an element whose content is not read
  bool root_seen = false;
  bool program_seen = false;
  bool configuration_seen = false;
  PendingValue value;
  std::u16string content;    // the pending value's content, widened
  std::u16string type_name;  // its "Type", widened
  std::u16string name;       // its "Name" or a key's, widened
  bool failed = false;  // a fatal error, or memory ran out in a handler
};

ParseState& StateOf(void* context) { return *static_cast<ParseState*>(context); }

// SAX2 hands over attributes as five pointers each: local name, prefix, URI, value, value end.
struct Attribute {
  const char* local_name;
  const xmlChar* prefix;
  std::string_view raw_value;
};

Attribute AttributeAt(const xmlChar** attributes, int index) {
  const xmlChar** a = attributes + 5 * index;
  return {reinterpret_cast<const char*>(a[0]), a[1],
          std::string_view(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3]))};
}

// An attribute's text, its ends trimmed. The parser, which does not substitute entities, passes
// "&" (from "&amp;" or "&#38;") as "&#38;" and never a bare "&".
void AssignAttributeText(std::string& text, std::string_view raw) {
  raw = TrimXmlSpace(raw);
  if (raw.find('&') == std::string_view::npos) {
    text.assign(raw);
    return;
  }
  text.clear();
  constexpr std::string_view kAmpersand = "&#38;";
  for (std::size_t i = 0; i < raw.size();) {
    if (raw.compare(i, kAmpersand.size(), kAmpersand) == 0) {
      text += '&';
      i += kAmpersand.size();
    } else {
      text += raw[i++];
    }
  }
}

// The text of the unprefixed attribute `name` into `text`; empty text when it is absent.
void ReadAttribute(std::string& text, const xmlChar** attributes, int count, const char* name) {
  for (int i = 0; i < count; ++i) {
    Attribute a = AttributeAt(attributes, i);
    if (a.prefix == nullptr && std::strcmp(a.local_name, name) == 0) {
      AssignAttributeText(text, a.raw_value);
      return;
    }
  }
  text.clear();
}

// True when the element itself carries xml:space="preserve".
bool PreservesSpace(const xmlChar** attributes, int count) {
  for (int i = 0; i < count; ++i) {
    Attribute a = AttributeAt(attributes, i);
    if (a.prefix != nullptr && std::strcmp(a.local_name, "space") == 0 &&
        std::strcmp(reinterpret_cast<const char*>(a.prefix), "xml") == 0) {
      std::string text;
      AssignAttributeText(text, a.raw_value);
      return text == "preserve";
    }
  }
  return false;
}

// "Name", "Type", "Delimiter" and "QuoteChar" of a "Value", in one pass; absent ones are empty.
void ReadValueAttributes(PendingValue& value, const xmlChar** attributes, int count) {
  value.name.clear();
  value.type.clear();
  value.delimiter.clear();
  value.quote_char.clear();
  for (int i = 0; i < count; ++i) {
    Attribute a = AttributeAt(attributes, i);
    if (a.prefix != nullptr) continue;
    std::string* text = std::strcmp(a.local_name, "Name") == 0        ? &value.name
                        : std::strcmp(a.local_name, "Type") == 0      ? &value.type
                        : std::strcmp(a.local_name, "Delimiter") == 0 ? &value.delimiter
                        : std::strcmp(a.local_name, "QuoteChar") == 0 ? &value.quote_char
                                                                      : nullptr;
    if (text != nullptr) AssignAttributeText(*text, a.raw_value);
  }
}

std::string QualifiedName(std::string_view local_name, const xmlChar* prefix) {
  std::string name;
  if (prefix != nullptr) {
    name = reinterpret_cast<const char*>(prefix);
    name += ':';
  }
  name += local_name;
  return name;
}

// A metadata item keeps every attribute, namespace declarations included (first, as the parser
// hands them over separately).
void ReadItemAttributes(MetaItem& item, int namespace_count, const xmlChar** namespaces, int attribute_count,
                        const xmlChar** attributes) {
  item.attributes.clear();
  for (int i = 0; i < namespace_count; ++i) {
    const xmlChar* prefix = namespaces[2 * i];
    const xmlChar* uri = namespaces[2 * i + 1];
    auto& [name, text] = item.attributes.emplace_back();
    name = "xmlns";
    if (prefix != nullptr) name += ":" + std::string(reinterpret_cast<const char*>(prefix));
    AssignAttributeText(text, uri == nullptr ? "" : reinterpret_cast<const char*>(uri));
  }
  for (int i = 0; i < attribute_count; ++i) {
    Attribute a = AttributeAt(attributes, i);
    auto& [name, text] = item.attributes.emplace_back();
    name = QualifiedName(a.local_name, a.prefix);
    AssignAttributeText(text, a.raw_value);
  }
}

// ---- Values ----

char16_t FirstCodeUnitOr(std::string_view utf8, char16_t fallback) {
  if (utf8.empty()) return fallback;
  return Widen(utf8)[0];
}

// A new value put last in `key`, which is sorted when its element ends.
template <class... Content>
TXMLValue* Append(TXMLKey& key, std::u16string_view name, Content&&... content) {
  return XMLKeyBuilder::AppendValue(key, name, std::forward<Content>(content)...);
}

// A value of the declared type, its content read by that type's rule.
TXMLValue* AddDeclaredValue(TXMLKey& key, std::u16string_view name, TXMLValueType type, const PendingValue& pending,
                            const std::u16string& content) {
  switch (type) {
    case TXMLValueType::None:
      return Append(key, name);
    case TXMLValueType::Boolean:
      return Append(key, name, TextToBool(content).value_or(false));
    case TXMLValueType::Integer: {
      int32_t number = 0;
      TextToInt(content, number, 0);
      return Append(key, name, number);
    }
    case TXMLValueType::Int64: {
      int64_t number = 0;
      TextToInt64(content, number, 0);
      return Append(key, name, number);
    }
    case TXMLValueType::Float: {
      double number = 0.0;
      TextToFloat(content, number, 0.0);
      return Append(key, name, number);
    }
    case TXMLValueType::DateTime: {
      TXMLDateTime date;
      TextToDateTime(content, date);  // 1.1.1900 00:00:00 when not accepted
      return Append(key, name, date);
    }
    case TXMLValueType::String:
      return Append(key, name, std::u16string(content));
    case TXMLValueType::MultiString: {
      const char16_t quote = FirstCodeUnitOr(pending.quote_char, kDefaultQuoteChar);
      const char16_t delimiter = FirstCodeUnitOr(pending.delimiter, kDefaultDelimiter);
      return Append(key, name, SplitMultiString(content, quote, delimiter), quote, delimiter);
    }
    case TXMLValueType::Binary:
      return Append(key, name, HexToBytes(content).value_or(std::vector<uint8_t>()));
  }
  return nullptr;
}

// A value without a declared type: the first reading of the content that accepts it.
TXMLValue* AddInferredValue(TXMLKey& key, std::u16string_view name, const std::u16string& content) {
  if (std::optional<bool> flag = TextToBool(content)) return Append(key, name, *flag);
  if (int32_t number = 0; TextToInt(content, number, 0)) return Append(key, name, number);
  if (double number = 0.0; TextToFloat(content, number, 0.0)) return Append(key, name, number);
  if (TXMLDateTime date; TextToDateTime(content, date)) return Append(key, name, date);
  if (auto bytes = HexToBytes(content)) return Append(key, name, std::move(*bytes));
  return Append(key, name, std::u16string(content));
}

// The value's metadata block: its own text, then one meta-attribute per item element, a later
// item of one name replacing the text and adding only attributes the meta-attribute lacks.
// Everything lies in the tree's arena; `name` and `text` are buffers reused from call to call.
void ReadMetadata(TXMLValue& value, const PendingValue& pending, std::u16string& name, std::u16string& text) {
  WidenInto(text, pending.metadata_text.bytes);
  TXMLMetadata& block = XMLKeyBuilder::StartMetadata(value, text, pending.item_count);
  std::u16string attribute_name;
  for (std::size_t i = 0; i < pending.item_count; ++i) {
    const MetaItem& item = pending.items[i];
    WidenInto(name, item.name);
    WidenInto(text, item.text.bytes);
    TXMLMetaAttribute* meta = XMLKeyBuilder::SetMetaAttributeText(block, name, text);
    for (const auto& [item_attribute_name, attribute_text] : item.attributes) {
      WidenInto(attribute_name, item_attribute_name);
      WidenInto(text, attribute_text);
      XMLKeyBuilder::AddAttribute(block, *meta, attribute_name, text);
    }
  }
}

// The type a "Type" attribute names. The names the writer writes are recognised as they are;
// anything else goes through ParseTypeName's rules.
std::optional<TXMLValueType> ReadTypeName(std::string_view utf8, std::u16string& buffer) {
  struct Known {
    std::string_view name;
    TXMLValueType type;
  };
  static constexpr Known kKnown[] = {
      {"String", TXMLValueType::String},   {"Integer", TXMLValueType::Integer},
      {"Boolean", TXMLValueType::Boolean}, {"Int64", TXMLValueType::Int64},
      {"Float", TXMLValueType::Float},     {"DateTime", TXMLValueType::DateTime},
      {"Binary", TXMLValueType::Binary},   {"MultiString", TXMLValueType::MultiString},
      {"None", TXMLValueType::None},
  };
  for (const Known& known : kKnown) {
    if (utf8 == known.name) return known.type;
  }
  WidenInto(buffer, utf8);
  return ParseTypeName(buffer);
}

// Creates the value that a "Value" element describes in `key`, replacing one of the same name.
// `content` and `type` are buffers reused from value to value.
void ReadValue(TXMLKey& key, const PendingValue& pending, std::u16string& content, std::u16string& type_name,
               std::u16string& name) {
  WidenInto(content, pending.contents_seen ? pending.contents.bytes : pending.own_text.bytes);
  TXMLValue* value = nullptr;
  if (pending.type.empty()) {
    WidenInto(name, pending.name);
    value = AddInferredValue(key, name, content);
  } else if (std::optional<TXMLValueType> type = ReadTypeName(pending.type, type_name)) {
    WidenInto(name, pending.name);
    value = AddDeclaredValue(key, name, *type, pending, content);
  }
  // An empty "Metadata" leaves the value without a block: it reads the same.
  const bool has_metadata = pending.metadata_seen && (!pending.metadata_text.bytes.empty() || pending.item_count > 0);
  if (value != nullptr && has_metadata) ReadMetadata(*value, pending, name, content);
}

// ---- Elements ----

void OpenElement(ParseState& s, const xmlChar* local_name, const xmlChar* prefix, int namespace_count,
                 const xmlChar** namespaces, int attribute_count, const xmlChar** attributes) {
  // libxml2's own bound, which its incremental parser does not apply.
  if (s.stack.size() + static_cast<std::size_t>(s.ignored_depth) > kMaxOpenElements) {
    s.failed = true;
    xmlStopParser(s.parser);
    return;
  }
  if (s.ignored_depth > 0) {
    ++s.ignored_depth;
    return;
  }
  const bool preserve = PreservesSpace(attributes, attribute_count);
  if (s.stack.empty()) {
    s.root_seen = true;
    ReadAttribute(s.application_name, attributes, attribute_count, "Name");
    s.stack.push_back({Role::kRoot, preserve, nullptr});
    return;
  }
  // A prefixed name ("p:Value") is never one of the names the format uses.
  const std::string_view name = prefix == nullptr ? reinterpret_cast<const char*>(local_name) : "";
  PendingValue& value = s.value;
  const Frame parent = s.stack.back();
  switch (parent.role) {
    case Role::kRoot:
      if (name == "Program" && !s.program_seen) {
        s.program_seen = true;
        ReadAttribute(s.program_name, attributes, attribute_count, "Name");
        s.stack.push_back({Role::kProgram, preserve, nullptr});
        return;
      }
      break;
    case Role::kProgram:
      if (name == "Configuration" && !s.configuration_seen) {
        s.configuration_seen = true;
        s.stack.push_back({Role::kConfiguration, preserve, s.configuration.get()});
        return;
      }
      break;
    case Role::kConfiguration:
    case Role::kKey:
      if (EqualsNoCase(name, "value")) {
        ReadValueAttributes(value, attributes, attribute_count);
        value.own_text.clear();
        value.contents_seen = false;
        value.contents.clear();
        value.metadata_seen = false;
        value.metadata_text.clear();
        value.item_count = 0;
        s.stack.push_back({Role::kValue, preserve, nullptr});
        return;
      }
      if (EqualsNoCase(name, "key")) {
        // A new key replaces an earlier one of the same name with all it held.
        std::string key_name;
        ReadAttribute(key_name, attributes, attribute_count, "Name");
        WidenInto(s.name, key_name);
        TXMLKey* key = XMLKeyBuilder::AppendKey(*parent.key, s.name);
        s.stack.push_back({Role::kKey, preserve, key});
        return;
      }
      break;
    case Role::kValue:
      if (name == "Contents" && !value.contents_seen) {
        value.contents_seen = true;
        s.stack.push_back({Role::kContents, preserve, nullptr});
        return;
      }
      if (name == "Metadata" && !value.metadata_seen) {
        value.metadata_seen = true;
        s.stack.push_back({Role::kMetadata, preserve, nullptr});
        return;
      }
      break;
    case Role::kMetadata: {
      if (value.item_count == value.items.size()) value.items.emplace_back();
      MetaItem& item = value.items[value.item_count++];
      item.name = QualifiedName(reinterpret_cast<const char*>(local_name), prefix);
      item.text.clear();
      ReadItemAttributes(item, namespace_count, namespaces, attribute_count, attributes);
      s.stack.push_back({Role::kMetaItem, preserve, nullptr});
      return;
    }
    case Role::kContents:
    case Role::kMetaItem:
      break;
  }
  s.ignored_depth = 1;
}

// Where the character data of the innermost open element goes, or null when it is not read.
ElementText* TextBuffer(ParseState& s) {
  if (s.ignored_depth > 0 || s.stack.empty()) return nullptr;
  PendingValue& value = s.value;
  switch (s.stack.back().role) {
    case Role::kValue: return value.contents_seen ? nullptr : &value.own_text;
    case Role::kContents: return &value.contents;
    case Role::kMetadata: return &value.metadata_text;
    case Role::kMetaItem: return &value.items[value.item_count - 1].text;
    default: return nullptr;
  }
}

void CloseElement(ParseState& s) {
  if (s.ignored_depth > 0) {
    --s.ignored_depth;
    return;
  }
  if (s.stack.empty()) return;
  ElementText* text = TextBuffer(s);
  const Frame frame = s.stack.back();
  s.stack.pop_back();
  if (text != nullptr) NormalizeElementText(text->bytes, frame.preserve_space);
  if (frame.role == Role::kValue) ReadValue(*s.stack.back().key, s.value, s.content, s.type_name, s.name);
  // Entries come in file order; a key is put in name order once all of them are in.
  if (frame.role == Role::kKey || frame.role == Role::kConfiguration) XMLKeyBuilder::Finish(*frame.key);
}

void AppendText(ParseState& s, const xmlChar* chars, int length) {
  ElementText* text = TextBuffer(s);
  if (text == nullptr) return;
  const std::string_view piece(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(length));
  text->bytes.append(piece);
  if (text->bytes.size() <= kMaxTextCharacters) return;
  text->characters += Utf8CharacterCount(std::string_view(text->bytes).substr(text->counted));
  text->counted = text->bytes.size();
  if (text->characters > kMaxTextCharacters) {
    s.failed = true;
    xmlStopParser(s.parser);
  }
}

// Memory running out inside a handler stops the parse; it then fails like a malformed file.
template <class Step>
void Guarded(void* context, Step step) {
  ParseState& s = StateOf(context);
  if (s.failed) return;
  try {
    step(s);
  } catch (const std::bad_alloc&) {
    s.failed = true;
    xmlStopParser(s.parser);
  }
}

void OnStartElement(void* context, const xmlChar* local_name, const xmlChar* prefix, const xmlChar* /*uri*/,
                    int namespace_count, const xmlChar** namespaces, int attribute_count,
                    int /*defaulted_count*/, const xmlChar** attributes) {
  Guarded(context, [&](ParseState& s) {
    OpenElement(s, local_name, prefix, namespace_count, namespaces, attribute_count, attributes);
  });
}

void OnEndElement(void* context, const xmlChar* /*local_name*/, const xmlChar* /*prefix*/,
                  const xmlChar* /*uri*/) {
  Guarded(context, [&](ParseState& s) { CloseElement(s); });
}

void OnCharacters(void* context, const xmlChar* chars, int length) {
  Guarded(context, [&](ParseState& s) { AppendText(s, chars, length); });
}

void OnError(void* context, xmlErrorPtr error) {
  if (error != nullptr && error->level == XML_ERR_FATAL) StateOf(context).failed = true;
}

xmlSAXHandler MakeHandler() {
  xmlSAXHandler handler;
  std::memset(&handler, 0, sizeof handler);
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElementNs = OnStartElement;
  handler.endElementNs = OnEndElement;
  handler.characters = OnCharacters;
  handler.ignorableWhitespace = OnCharacters;
  handler.cdataBlock = OnCharacters;  // CDATA sections count as character data
  handler.serror = OnError;
  // No entity, DTD or resolver handlers, and the handlers' context is not the parser: entities
  // declared in the document are never looked up, so never expanded, and nothing outside the
  // file is ever loaded.
  return handler;
}

void InitializeLibxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

constexpr std::u16string_view kErrorCaption = u"Error";

// Where the document starts. Anything before the first "<?" is skipped (a byte-order mark or
// other junk before the declaration), but only when no markup comes before that "<?": a "<?"
// after markup is a processing instruction (or text inside a comment), not a declaration, and
// what precedes it is part of the document.
std::size_t DocumentStart(std::string_view bytes) {
  const std::size_t question = bytes.find("<?");
  if (question == std::string_view::npos) return 0;
  for (std::size_t lt = bytes.find('<'); lt < question; lt = bytes.find('<', lt + 1)) {
    const auto next = static_cast<unsigned char>(bytes[lt + 1]);  // lt + 1 <= question
    const bool markup = next == '!' || next == '/' || next == '_' || next == ':' || next >= 0x80 ||
                        (next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z');
    if (markup) return 0;
  }
  return question;
}

// Where the document starts, once the bytes seen so far tell (see DocumentStart): at the first
// "<?" that no markup precedes, or at the first byte when markup comes first.
// `scanned` (updated) is how far earlier calls found nothing that decides, so that bytes held
// across many parts are looked at once.
std::optional<std::size_t> DecidedStart(std::string_view bytes, std::size_t& scanned) {
  for (std::size_t lt = bytes.find('<', scanned); lt != std::string_view::npos; lt = bytes.find('<', lt + 1)) {
    if (lt + 1 == bytes.size()) {
      scanned = lt;
      return std::nullopt;
    }
    const auto next = static_cast<unsigned char>(bytes[lt + 1]);
    if (next == '?') return lt;
    const bool markup = next == '!' || next == '/' || next == '_' || next == ':' || next >= 0x80 ||
                        (next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z');
    if (markup) return 0;
  }
  scanned = bytes.size();
  return std::nullopt;
}

// One parse of a settings text that arrives in parts (a file as it is read): the bytes ahead of
// the document are held until it is clear where it starts, then everything streams into the
// parser, so the text is never held whole.
class SettingsTextParse {
 public:
  SettingsTextParse() : feed_(MakeHandler(), &state_, &state_.parser) {}

  bool Feed(std::string_view part) {
    if (started_) return feed_.Feed(part);
    held_.append(part);
    const std::optional<std::size_t> start = DecidedStart(held_, scanned_);
    if (!start) return true;
    started_ = true;
    const bool ok = feed_.Feed(std::string_view(held_).substr(*start));
    std::string().swap(held_);
    return ok;
  }

  std::optional<ParsedSettingsFile> Finish() {
    if (!started_) feed_.Feed(std::string_view(held_).substr(DocumentStart(held_)));
    const bool parsed = feed_.Finish();
    const bool ok = parsed && !state_.failed && state_.root_seen && state_.stack.empty();
    if (!ok) return std::nullopt;
    return ParsedSettingsFile{Widen(state_.application_name), Widen(state_.program_name),
                              std::move(state_.configuration)};
  }

 private:
  ParseState state_;
  SettingsParserFeed feed_;
  bool started_ = false;
  std::string held_;  // the bytes before it is clear where the document starts
  std::size_t scanned_ = 0;
};

}  // namespace

std::optional<ParsedSettingsFile> ParseSettingsXml(std::string_view bytes) {
  InitializeLibxml();
  SettingsTextParse parse;
  parse.Feed(bytes);
  return parse.Finish();
}

std::optional<ParsedSettingsFile> ReadXMLSettingsFile(const std::u16string& path) {
  const auto report_open_failure = [&path](int error) {
    platform::SetLastErrorCode(error);
    ReportMessage(SettingsFileErrorText(path, u"can not be open (ReadXMLSettingsFile)"),
                  std::u16string(kErrorCaption), MB_ICONERROR);
  };
  // The file streams into the parser as it is read (without blocking, a regular file only,
  // bounded: see kMaxSettingsFileBytes), so it is never held whole beside the tree.
  InitializeLibxml();
  std::optional<SettingsTextParse> parse;
  bool parse_failed = false;  // memory ran out while parsing
  std::error_code read_error;
  try {
    parse.emplace();
    read_error = platform::ReadRegularFilePieces(WideToUtf8(path), kMaxSettingsFileBytes, [&](std::string_view part) {
      try {
        return parse->Feed(part);  // a malformed start ends the read early
      } catch (const std::bad_alloc&) {
        parse_failed = true;
        return false;
      }
    });
  } catch (const std::bad_alloc&) {
    report_open_failure(ENOMEM);
    return std::nullopt;
  }
  if (read_error) {
    if (SettingsReadFailureIsSilent(read_error.value())) return std::nullopt;  // missing, not readable
    report_open_failure(read_error.value());
    return std::nullopt;
  }

  std::optional<ParsedSettingsFile> parsed;
  if (!parse_failed) {
    try {
      parsed = parse->Finish();
    } catch (const std::bad_alloc&) {
      parsed.reset();
    }
  }
  if (!parsed) {
    ReportMessage(u"The XML configuration file " + path + u" has improper format", std::u16string(kErrorCaption),
                  MB_ICONERROR);
  }
  return parsed;
}

}  // namespace xmlsettings
