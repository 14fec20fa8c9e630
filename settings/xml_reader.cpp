// Reading settings files. libxml2's SAX2 parser streams the document into plain records (no
// document tree is built); they are merged into the store's tree only once the whole document
// has proved well-formed, so a failed read changes nothing.
#include "settings/xml_reader.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/files.h"
#include "platform/system_error.h"
#include "settings/report.h"
#include "settings/text_helpers.h"
#include "settings/value_text.h"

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
std::string ElementText(std::string&& text, bool preserve_space) {
  if (preserve_space) return std::move(text);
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
  return std::move(text);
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

// True when `text` is well-formed UTF-8 (the decoder's rules: no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char b0 = *p;
    if (b0 < 0x80) {
      ++p;
      continue;
    }
    int trail = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      trail = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      trail = 2;
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      trail = 3;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (end - p <= trail) return false;
    if (p[1] < low || p[1] > high) return false;
    for (int k = 2; k <= trail; ++k) {
      if (p[k] < 0x80 || p[k] > 0xBF) return false;
    }
    p += trail + 1;
  }
  return true;
}

// ---- The SAX2 handlers ----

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
  bool preserve_space = false;
  ParsedKey* key = nullptr;  // kConfiguration and kKey: the record being filled
  std::string text;          // kValue, kContents, kMetadata, kMetaItem: the character data
};

struct ParseState {
  xmlParserCtxtPtr parser = nullptr;
  ParsedSettingsFile file;
  std::vector<Frame> stack;
  int ignored_depth = 0;  // > 0 inside an element whose content is not read
  bool root_seen = false;
  bool program_seen = false;
  bool configuration_seen = false;
  ParsedValue value;  // the "Value" being read (a "Value" inside a "Value" is not read)
  bool contents_seen = false;
  ParsedMetaItem item;  // the metadata item being read
  bool failed = false;  // a fatal error, or memory ran out in a handler
};

ParseState& StateOf(void* context) { return *static_cast<ParseState*>(context); }

// SAX2 hands over attributes as five pointers each: local name, prefix, URI, value, value end.
struct Attribute {
  std::string_view local_name;
  const xmlChar* prefix;
  std::string_view raw_value;
};

Attribute AttributeAt(const xmlChar** attributes, int index) {
  const xmlChar** a = attributes + 5 * index;
  return {reinterpret_cast<const char*>(a[0]), a[1],
          std::string_view(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3]))};
}

// An attribute's text. The parser, not substituting entities, passes "&" (from "&amp;" or
// "&#38;") as "&#38;" and never a bare "&"; its ends are trimmed.
std::string AttributeText(std::string_view raw) {
  raw = TrimXmlSpace(raw);
  std::string text;
  if (raw.find('&') == std::string_view::npos) {
    text.assign(raw);
    return text;
  }
  text.reserve(raw.size());
  constexpr std::string_view kAmpersand = "&#38;";
  for (std::size_t i = 0; i < raw.size();) {
    if (raw.compare(i, kAmpersand.size(), kAmpersand) == 0) {
      text += '&';
      i += kAmpersand.size();
    } else {
      text += raw[i++];
    }
  }
  return text;
}

// The text of the unprefixed attribute `name`, or empty text.
std::string FindAttribute(const xmlChar** attributes, int count, std::string_view name) {
  for (int i = 0; i < count; ++i) {
    Attribute a = AttributeAt(attributes, i);
    if (a.prefix == nullptr && a.local_name == name) return AttributeText(a.raw_value);
  }
  return {};
}

// True when the element itself carries xml:space="preserve".
bool PreservesSpace(const xmlChar** attributes, int count) {
  for (int i = 0; i < count; ++i) {
    Attribute a = AttributeAt(attributes, i);
    if (a.prefix != nullptr && a.local_name == "space" &&
        std::strcmp(reinterpret_cast<const char*>(a.prefix), "xml") == 0) {
      return AttributeText(a.raw_value) == "preserve";
    }
  }
  return false;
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

// A metadata item keeps every attribute, namespace declarations included (first, as the
// parser separates them).
void ReadItemAttributes(ParsedMetaItem& item, int namespace_count, const xmlChar** namespaces,
                        int attribute_count, const xmlChar** attributes) {
  for (int i = 0; i < namespace_count; ++i) {
    const xmlChar* prefix = namespaces[2 * i];
    const xmlChar* uri = namespaces[2 * i + 1];
    std::string name = prefix == nullptr ? "xmlns" : "xmlns:" + std::string(reinterpret_cast<const char*>(prefix));
    item.attributes.emplace_back(std::move(name),
                                 AttributeText(uri == nullptr ? "" : reinterpret_cast<const char*>(uri)));
  }
  for (int i = 0; i < attribute_count; ++i) {
    Attribute a = AttributeAt(attributes, i);
    item.attributes.emplace_back(QualifiedName(a.local_name, a.prefix), AttributeText(a.raw_value));
  }
}

void OpenElement(ParseState& s, const xmlChar* local_name_x, const xmlChar* prefix, int namespace_count,
                 const xmlChar** namespaces, int attribute_count, const xmlChar** attributes) {
  if (s.ignored_depth > 0) {
    ++s.ignored_depth;
    return;
  }
  const bool preserve = PreservesSpace(attributes, attribute_count);
  if (s.stack.empty()) {
    s.root_seen = true;
    s.file.application_name = FindAttribute(attributes, attribute_count, "Name");
    s.stack.push_back({Role::kRoot, preserve, nullptr, {}});
    return;
  }
  // A prefixed name ("p:Value") is never one of the names the format uses.
  const std::string_view name = prefix == nullptr ? reinterpret_cast<const char*>(local_name_x) : "";
  const Frame& parent = s.stack.back();
  switch (parent.role) {
    case Role::kRoot:
      if (name == "Program" && !s.program_seen) {
        s.program_seen = true;
        s.file.program_name = FindAttribute(attributes, attribute_count, "Name");
        s.stack.push_back({Role::kProgram, preserve, nullptr, {}});
        return;
      }
      break;
    case Role::kProgram:
      if (name == "Configuration" && !s.configuration_seen) {
        s.configuration_seen = true;
        s.stack.push_back({Role::kConfiguration, preserve, &s.file.configuration, {}});
        return;
      }
      break;
    case Role::kConfiguration:
    case Role::kKey:
      if (EqualsNoCase(name, "value")) {
        s.value = ParsedValue();
        s.value.name = FindAttribute(attributes, attribute_count, "Name");
        s.value.type = FindAttribute(attributes, attribute_count, "Type");
        s.value.delimiter = FindAttribute(attributes, attribute_count, "Delimiter");
        s.value.quote_char = FindAttribute(attributes, attribute_count, "QuoteChar");
        s.contents_seen = false;
        s.stack.push_back({Role::kValue, preserve, nullptr, {}});
        return;
      }
      if (EqualsNoCase(name, "key")) {
        ParsedKey& key = parent.key->keys.emplace_back();
        key.name = FindAttribute(attributes, attribute_count, "Name");
        s.stack.push_back({Role::kKey, preserve, &key, {}});
        return;
      }
      break;
    case Role::kValue:
      if (name == "Contents" && !s.contents_seen) {
        s.contents_seen = true;
        s.stack.push_back({Role::kContents, preserve, nullptr, {}});
        return;
      }
      if (name == "Metadata" && !s.value.has_metadata) {
        s.value.has_metadata = true;
        s.stack.push_back({Role::kMetadata, preserve, nullptr, {}});
        return;
      }
      break;
    case Role::kMetadata:
      s.item = ParsedMetaItem();
      s.item.name = QualifiedName(reinterpret_cast<const char*>(local_name_x), prefix);
      ReadItemAttributes(s.item, namespace_count, namespaces, attribute_count, attributes);
      s.stack.push_back({Role::kMetaItem, preserve, nullptr, {}});
      return;
    case Role::kContents:
    case Role::kMetaItem:
      break;
  }
  s.ignored_depth = 1;
}

void CloseElement(ParseState& s) {
  if (s.ignored_depth > 0) {
    --s.ignored_depth;
    return;
  }
  if (s.stack.empty()) return;
  Frame frame = std::move(s.stack.back());
  s.stack.pop_back();
  switch (frame.role) {
    case Role::kValue:
      if (!s.contents_seen) s.value.content = ElementText(std::move(frame.text), frame.preserve_space);
      s.stack.back().key->values.push_back(std::move(s.value));
      break;
    case Role::kContents:
      s.value.content = ElementText(std::move(frame.text), frame.preserve_space);
      break;
    case Role::kMetadata:
      s.value.metadata_text = ElementText(std::move(frame.text), frame.preserve_space);
      break;
    case Role::kMetaItem:
      s.item.text = ElementText(std::move(frame.text), frame.preserve_space);
      s.value.metadata_items.push_back(std::move(s.item));
      break;
    case Role::kRoot:
    case Role::kProgram:
    case Role::kConfiguration:
    case Role::kKey:
      break;
  }
}

void AppendText(ParseState& s, const xmlChar* chars, int length) {
  if (s.ignored_depth > 0 || s.stack.empty()) return;
  Frame& frame = s.stack.back();
  switch (frame.role) {
    case Role::kValue:
      if (s.contents_seen) return;  // the Value's own text no longer matters
      [[fallthrough]];
    case Role::kContents:
    case Role::kMetadata:
    case Role::kMetaItem:
      frame.text.append(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(length));
      break;
    default:
      break;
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
  // No entity, DTD or resolver handlers: entities declared in the document are never looked
  // up, so they are never expanded, and nothing outside the file is ever loaded.
  return handler;
}

void InitializeLibxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

constexpr std::u16string_view kErrorCaption = u"Error";

}  // namespace

std::optional<ParsedSettingsFile> ParseSettingsXml(std::string_view bytes) {
  InitializeLibxml();
  // The text starts at the first "<?" (skipping a byte-order mark or anything else before it).
  if (std::size_t start = bytes.find("<?"); start != std::string_view::npos) bytes.remove_prefix(start);
  // U+0000 is allowed nowhere in XML; the parser would take it for the end of the text.
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  std::string repaired;
  if (!IsValidUtf8(bytes)) {
    repaired = WideToAnsi(Utf8ToWide(bytes));  // each invalid sequence becomes U+FFFD
    bytes = repaired;
  }
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;

  ParseState state;
  xmlParserCtxtPtr parser = xmlNewParserCtxt();
  if (parser == nullptr) return std::nullopt;
  state.parser = parser;
  const xmlSAXHandler handler = MakeHandler();
  *parser->sax = handler;
  parser->userData = &state;

  // Always UTF-8, whatever the declaration says; no network; entities are not substituted; no
  // external DTD; the default limits on depth and text size stay.
  const int options = XML_PARSE_NONET | XML_PARSE_IGNORE_ENC | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  xmlDocPtr stray = xmlCtxtReadMemory(parser, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                      "UTF-8", options);
  // The parser keeps entity declarations in a document of its own; nothing here needs it.
  if (stray != nullptr) xmlFreeDoc(stray);

  const bool ok = parser->wellFormed != 0 && parser->disableSAX == 0 && parser->errNo != XML_ERR_NO_MEMORY &&
                  !state.failed && state.root_seen && state.stack.empty();
  xmlFreeParserCtxt(parser);
  if (!ok) return std::nullopt;
  return std::move(state.file);
}

std::optional<ParsedSettingsFile> ReadXMLSettingsFile(const std::u16string& path) {
  std::string bytes;
  try {
    auto read = platform::ReadWholeFile(WideToAnsi(path));
    if (!read) return std::nullopt;  // missing, not readable: not reported
    bytes = std::move(read).value();
  } catch (const std::bad_alloc&) {
    platform::SetLastErrorCode(ENOMEM);
    ReportMessage(SettingsFileErrorText(path, u"can not be open (ReadXMLSettingsFile)"),
                  std::u16string(kErrorCaption), MB_ICONERROR);
    return std::nullopt;
  }
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    platform::SetLastErrorCode(EFBIG);
    ReportMessage(SettingsFileErrorText(path, u"can not be open (ReadXMLSettingsFile)"),
                  std::u16string(kErrorCaption), MB_ICONERROR);
    return std::nullopt;
  }

  std::optional<ParsedSettingsFile> parsed;
  try {
    parsed = ParseSettingsXml(bytes);
  } catch (const std::bad_alloc&) {
    parsed.reset();
  }
  if (!parsed) {
    ReportMessage(u"The XML configuration file " + path + u" has improper format", std::u16string(kErrorCaption),
                  MB_ICONERROR);
  }
  return parsed;
}

// ---- Into the tree ----

namespace {

char16_t FirstCodeUnitOr(std::string_view utf8, char16_t fallback) {
  if (utf8.empty()) return fallback;
  return Utf8ToWide(utf8)[0];
}

// A value of the declared type, its content read by that type's rule.
TXMLValue* AddDeclaredValue(TXMLKey& key, std::u16string name, TXMLValueType type, const ParsedValue& parsed) {
  std::u16string content = type == TXMLValueType::None ? std::u16string() : Utf8ToWide(parsed.content);
  switch (type) {
    case TXMLValueType::None:
      return key.AddValue(std::move(name));
    case TXMLValueType::Boolean:
      return key.AddValue(std::move(name), TextToBool(content).value_or(false));
    case TXMLValueType::Integer: {
      int32_t number = 0;
      TextToInt(content, number, 0);
      return key.AddValue(std::move(name), number);
    }
    case TXMLValueType::Int64: {
      int64_t number = 0;
      TextToInt64(content, number, 0);
      return key.AddValue(std::move(name), number);
    }
    case TXMLValueType::Float: {
      double number = 0.0;
      TextToFloat(content, number, 0.0);
      return key.AddValue(std::move(name), number);
    }
    case TXMLValueType::DateTime: {
      TXMLDateTime date;
      TextToDateTime(content, date);  // 1.1.1900 00:00:00 when not accepted
      return key.AddValue(std::move(name), date);
    }
    case TXMLValueType::String:
      return key.AddValue(std::move(name), std::move(content));
    case TXMLValueType::MultiString: {
      const char16_t quote = FirstCodeUnitOr(parsed.quote_char, kDefaultQuoteChar);
      const char16_t delimiter = FirstCodeUnitOr(parsed.delimiter, kDefaultDelimiter);
      return key.AddValue(std::move(name), SplitMultiString(content, quote, delimiter), quote, delimiter);
    }
    case TXMLValueType::Binary:
      return key.AddValue(std::move(name), HexToBytes(content).value_or(std::vector<uint8_t>()));
  }
  return nullptr;
}

// A value without a declared type: the first reading of the content that accepts it.
TXMLValue* AddInferredValue(TXMLKey& key, std::u16string name, const ParsedValue& parsed) {
  std::u16string content = Utf8ToWide(parsed.content);
  if (std::optional<bool> flag = TextToBool(content)) return key.AddValue(std::move(name), *flag);
  if (int32_t number = 0; TextToInt(content, number, 0)) return key.AddValue(std::move(name), number);
  if (double number = 0.0; TextToFloat(content, number, 0.0)) return key.AddValue(std::move(name), number);
  if (TXMLDateTime date; TextToDateTime(content, date)) return key.AddValue(std::move(name), date);
  if (auto bytes = HexToBytes(content)) return key.AddValue(std::move(name), std::move(*bytes));
  return key.AddValue(std::move(name), std::move(content));
}

void FillMetadata(TXMLMetadata& block, const ParsedValue& parsed) {
  block.SetText(Utf8ToWide(parsed.metadata_text));
  for (const ParsedMetaItem& item : parsed.metadata_items) {
    const std::u16string name = Utf8ToWide(item.name);
    block.SetMetaAttributeText(name, Utf8ToWide(item.text));
    for (const auto& [attribute_name, attribute_text] : item.attributes) {
      block.AddMetaAttributeValue(name, Utf8ToWide(attribute_name), Utf8ToWide(attribute_text));
    }
  }
}

}  // namespace

void FillTree(ParsedKey&& parsed, TXMLKey& key) {
  for (ParsedValue& value : parsed.values) {
    std::u16string name = Utf8ToWide(value.name);
    TXMLValue* created = nullptr;
    if (value.type.empty()) {
      created = AddInferredValue(key, std::move(name), value);
    } else if (std::optional<TXMLValueType> type = ParseTypeName(Utf8ToWide(value.type))) {
      created = AddDeclaredValue(key, std::move(name), *type, value);
    }
    if (created != nullptr && value.has_metadata) FillMetadata(created->GetMetadata(), value);
  }
  for (ParsedKey& sub : parsed.keys) {
    TXMLKey* sub_key = key.AddKey(Utf8ToWide(sub.name));
    FillTree(std::move(sub), *sub_key);
  }
}

}  // namespace xmlsettings
