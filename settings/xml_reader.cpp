// Reading settings files. libxml2's SAX2 parser streams the document straight into a tree of
// its own (no document is built); the store merges that tree into its own only once the whole
// document has proved well-formed, so a failed read changes nothing.
#include "settings/xml_reader.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <array>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>


#include "platform/files.h"
#include "platform/system_error.h"
#include "settings/document_start.h"
#include "settings/report.h"
#include "settings/reader_metadata.h"
#include "settings/reader_attributes.h"
#include "settings/reader_text.h"
#include "settings/text_helpers.h"
#include "settings/value_text.h"
#include "settings/xml_feed.h"

namespace xmlsettings {
namespace {

// ---- Names ----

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
  TXMLKey* key;       // kConfiguration and kKey: the key being filled
  ElementText* text;  // where the element's character data goes; null when it is not read
};

// The open elements that have a frame; never more than the nesting allowed.
class FrameStack {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  Frame& back() { return frames_[size_ - 1]; }
  void push_back(const Frame& frame) { frames_[size_++] = frame; }
  void pop_back() { --size_; }

 private:
  std::array<Frame, kMaxOpenElements + 1> frames_;
  std::size_t size_ = 0;
};

// The "Value" being read: a value is created when its element ends. None of these nests in an
// element of its own kind, so one of each is enough, and their buffers are reused.
struct PendingValue {
  std::u16string name;  // widened as its start tag is read
  bool typed = false;   // "Type" was given and not empty
  std::optional<TXMLValueType> type;  // the type it names
  char16_t delimiter = kDefaultDelimiter;  // the first code unit of "Delimiter", when given
  char16_t quote_char = kDefaultQuoteChar;
  ElementText own_text;
  bool own_text_preserved = false;  // xml:space="preserve" on the Value
  bool contents_seen = false;
  ElementText contents;
  bool contents_preserved = false;  // and on its Contents
  PendingMetadata metadata;
};

// Buffers reused from value to value.
struct ValueScratch {
  std::u16string wide;                     // a text value's content, widened
  std::vector<std::u16string_view> items;  // a MultiString's items, viewing `wide`
  std::vector<uint8_t> bytes;              // a Binary value's bytes
};

struct ParseState {
  xmlParserCtxtPtr parser = nullptr;
  std::string application_name;
  std::string program_name;
  std::unique_ptr<TXMLKey> configuration = std::make_unique<TXMLKey>(std::u16string(kRootKeyName));
  XMLKeyBuilder builder{*configuration};
  MetadataReader metadata{builder};
  FrameStack stack;
  int ignored_depth = 0;  // > 0 inside an element whose content is not read
  bool root_seen = false;
  bool program_seen = false;
  bool configuration_seen = false;
  PendingValue value;
  std::u16string wide;       // a key's name or another text, widened
  std::string folded;        // a text whose white space is folded inside
  ValueScratch scratch;
  ElementText* text = nullptr;  // where the innermost open element's character data goes
  bool failed = false;  // a fatal error, or memory ran out in a handler
};

ParseState& StateOf(void* context) { return *static_cast<ParseState*>(context); }

std::optional<TXMLValueType> ReadTypeName(std::string_view utf8, std::u16string& buffer);

// The first UTF-16 code unit of `utf8`; `fallback` for the empty text.
char16_t FirstCodeUnitOr(std::string_view utf8, char16_t fallback) {
  if (utf8.empty()) return fallback;
  if (static_cast<unsigned char>(utf8[0]) < 0x80) return static_cast<char16_t>(utf8[0]);
  return Widen(utf8)[0];
}

// "Name", "Type", "Delimiter", "QuoteChar" and xml:space of a "Value", in one pass: an absent
// name or type is empty, an absent (or empty) delimiter or quote character the default. The
// name is widened and the type read at once; `decoded` and `wide` are reused buffers.
void ReadValueAttributes(PendingValue& value, const xmlChar** attributes, int count, std::string& decoded,
                         std::u16string& wide) {
  value.name.clear();
  value.typed = false;
  value.type.reset();
  value.delimiter = kDefaultDelimiter;
  value.quote_char = kDefaultQuoteChar;
  value.own_text_preserved = false;
  for (int i = 0; i < count; ++i) {
    const SaxAttribute a = AttributeAt(attributes, i);
    if (IsXmlSpaceAttribute(a)) {
      value.own_text_preserved = SaysPreserve(a);
    } else if (a.prefix == nullptr) {
      switch (a.local_name[0]) {
        case 'N':
          if (NameIs(a.local_name, "Name")) WidenInto(value.name, AttributeText(a.raw_value, decoded));
          break;
        case 'T':
          if (NameIs(a.local_name, "Type")) {
            const std::string_view type = AttributeText(a.raw_value, decoded);
            value.typed = !type.empty();
            value.type = value.typed ? ReadTypeName(type, wide) : std::nullopt;
          }
          break;
        case 'D':
          if (NameIs(a.local_name, "Delimiter")) {
            value.delimiter = FirstCodeUnitOr(AttributeText(a.raw_value, decoded), kDefaultDelimiter);
          }
          break;
        case 'Q':
          if (NameIs(a.local_name, "QuoteChar")) {
            value.quote_char = FirstCodeUnitOr(AttributeText(a.raw_value, decoded), kDefaultQuoteChar);
          }
          break;
        default: break;
      }
    }
  }
}

// "prefix:local" or "local" into `name`.
void AssignQualifiedName(std::string& name, std::string_view local_name, const xmlChar* prefix) {
  name.clear();
  if (prefix != nullptr) {
    name = reinterpret_cast<const char*>(prefix);
    name += ':';
  }
  name += local_name;
}

// A metadata item keeps every attribute, namespace declarations included (first, as the parser
// hands them over separately).
void ReadItemAttributes(MetaItem& item, int namespace_count, const xmlChar** namespaces, int attribute_count,
                        const xmlChar** attributes) {
  for (int i = 0; i < namespace_count; ++i) {
    const xmlChar* prefix = namespaces[2 * i];
    const xmlChar* uri = namespaces[2 * i + 1];
    auto& [name, text] = item.NextAttribute();
    name = "xmlns";
    if (prefix != nullptr) name += ":" + std::string(reinterpret_cast<const char*>(prefix));
    AssignAttributeText(text, uri == nullptr ? "" : reinterpret_cast<const char*>(uri));
  }
  for (int i = 0; i < attribute_count; ++i) {
    const SaxAttribute a = AttributeAt(attributes, i);
    auto& [name, text] = item.NextAttribute();
    AssignQualifiedName(name, a.local_name, a.prefix);
    AssignAttributeText(text, a.raw_value);
  }
}

// ---- Values ----

// A new value put last in `key`, which is sorted when its element ends.
template <class... Content>
TXMLValue* Append(XMLKeyBuilder& builder, TXMLKey& key, std::u16string_view name, Content&&... content) {
  return builder.AppendValue(key, name, std::forward<Content>(content)...);
}

// A value of the declared type, its content (folded UTF-8) read by that type's rule. Only texts
// are widened: the other types read the UTF-8 as they would read its UTF-16 form.
TXMLValue* AddDeclaredValue(XMLKeyBuilder& builder, TXMLKey& key, std::u16string_view name, TXMLValueType type,
                            const PendingValue& pending, std::string_view content, ValueScratch& scratch) {
  switch (type) {
    case TXMLValueType::None:
      return Append(builder, key, name);
    case TXMLValueType::Boolean:
      return Append(builder, key, name, TextToBool(content).value_or(false));
    case TXMLValueType::Integer: {
      int32_t number = 0;
      TextToInt(content, number, 0);
      return Append(builder, key, name, number);
    }
    case TXMLValueType::Int64: {
      int64_t number = 0;
      TextToInt64(content, number, 0);
      return Append(builder, key, name, number);
    }
    case TXMLValueType::Float: {
      double number = 0.0;
      TextToFloat(content, number, 0.0);
      return Append(builder, key, name, number);
    }
    case TXMLValueType::DateTime: {
      TXMLDateTime date;
      TextToDateTime(content, date);  // 1.1.1900 00:00:00 when not accepted
      return Append(builder, key, name, date);
    }
    case TXMLValueType::String:
      WidenInto(scratch.wide, content);
      return Append(builder, key, name, std::u16string_view(scratch.wide));
    case TXMLValueType::MultiString: {
      const char16_t quote = pending.quote_char;
      const char16_t delimiter = pending.delimiter;
      WidenInto(scratch.wide, content);
      SplitMultiString(scratch.wide, quote, delimiter, scratch.items);
      return Append(builder, key, name, std::span<const std::u16string_view>(scratch.items), quote, delimiter);
    }
    case TXMLValueType::Binary:
      if (!HexToBytes(content, scratch.bytes)) scratch.bytes.clear();
      return Append(builder, key, name, scratch.bytes.data(), scratch.bytes.size());
  }
  return nullptr;
}

// A value without a declared type: the first reading of the content that accepts it.
TXMLValue* AddInferredValue(XMLKeyBuilder& builder, TXMLKey& key, std::u16string_view name,
                            std::string_view content, ValueScratch& scratch) {
  if (std::optional<bool> flag = TextToBool(content)) return Append(builder, key, name, *flag);
  if (int32_t number = 0; TextToInt(content, number, 0)) return Append(builder, key, name, number);
  if (double number = 0.0; TextToFloat(content, number, 0.0)) return Append(builder, key, name, number);
  if (TXMLDateTime date; TextToDateTime(content, date)) return Append(builder, key, name, date);
  if (HexToBytes(content, scratch.bytes)) return Append(builder, key, name, scratch.bytes.data(), scratch.bytes.size());
  WidenInto(scratch.wide, content);
  return Append(builder, key, name, std::u16string_view(scratch.wide));
}

// The names the writer writes, by code from None (1) on.
constexpr std::string_view kWrittenTypeNames[] = {"None",     "Boolean", "Integer",     "Int64", "Float",
                                                  "DateTime", "String",  "MultiString", "Binary"};

// A slot of its own for each written name (checked below), so that a name is known by one
// comparison, whatever it names.
constexpr std::size_t TypeNameSlot(std::string_view name) {
  return (static_cast<unsigned char>(name[0]) * 3u + name.size() * 4u) % 16;
}

// The code of the name in each slot; 0 for none.
constexpr std::array<uint8_t, 16> kTypeNameSlots = [] {
  std::array<uint8_t, 16> slots{};
  for (std::size_t i = 0; i < std::size(kWrittenTypeNames); ++i) {
    slots[TypeNameSlot(kWrittenTypeNames[i])] = static_cast<uint8_t>(i + 1);
  }
  return slots;
}();
static_assert(std::count(kTypeNameSlots.begin(), kTypeNameSlots.end(), 0) == 16 - std::size(kWrittenTypeNames),
              "every written type name has a slot of its own");

// The type a "Type" attribute names. The names the writer writes are recognised as they are;
// anything else goes through ParseTypeName's rules.
std::optional<TXMLValueType> ReadTypeName(std::string_view utf8, std::u16string& buffer) {
  if (!utf8.empty()) {
    const uint8_t code = kTypeNameSlots[TypeNameSlot(utf8)];
    if (code != 0 && utf8 == kWrittenTypeNames[code - 1]) return static_cast<TXMLValueType>(code);
  }
  WidenInto(buffer, utf8);
  return ParseTypeName(buffer);
}

// True when folding the white space inside a value's content can change how it reads. Numbers,
// Boolean words and hex texts read no white space inside: folded or not, such a text is
// rejected; only the ends need trimming.
bool FoldingMatters(const PendingValue& pending) {
  if (!pending.typed) return true;  // the content may read as a date or a text
  switch (pending.type.value_or(TXMLValueType::None)) {
    case TXMLValueType::DateTime:
    case TXMLValueType::String:
    case TXMLValueType::MultiString:
      return true;
    default:
      return false;
  }
}

// Creates the value that the "Value" element just read describes in `key`, replacing one of the
// same name.
void ReadValue(ParseState& s, TXMLKey& key) {
  PendingValue& pending = s.value;
  const bool from_contents = pending.contents_seen;
  const std::string_view bytes = from_contents ? pending.contents.bytes : pending.own_text.bytes;
  const bool preserved = from_contents ? pending.contents_preserved : pending.own_text_preserved;
  const std::string_view content = preserved                 ? bytes
                                   : FoldingMatters(pending) ? FoldedText(bytes, /*fold=*/true, s.folded)
                                                             : TrimXmlSpace(bytes);
  TXMLValue* value = nullptr;
  if (!pending.typed) {
    value = AddInferredValue(s.builder, key, pending.name, content, s.scratch);
  } else if (pending.type) {
    value = AddDeclaredValue(s.builder, key, pending.name, *pending.type, pending, content, s.scratch);
  }
  if (value != nullptr && pending.metadata.seen) s.metadata.Read(*value, pending.metadata);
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
  // xml:space matters only where a text is read.
  const auto preserve = [&] { return PreservesSpace(attributes, attribute_count); };
  if (s.stack.empty()) {
    s.root_seen = true;
    ReadAttribute(s.application_name, attributes, attribute_count, "Name");
    s.stack.push_back({Role::kRoot, nullptr, nullptr});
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
        s.stack.push_back({Role::kProgram, nullptr, nullptr});
        return;
      }
      break;
    case Role::kProgram:
      if (name == "Configuration" && !s.configuration_seen) {
        s.configuration_seen = true;
        s.stack.push_back({Role::kConfiguration, s.configuration.get(), nullptr});
        return;
      }
      break;
    case Role::kConfiguration:
    case Role::kKey:
      if (EqualsNoCase(name, "value")) {
        ReadValueAttributes(value, attributes, attribute_count, s.folded, s.wide);
        value.own_text.clear();
        value.contents_seen = false;
        value.contents.clear();
        value.metadata.Clear();
        s.stack.push_back({Role::kValue, nullptr, &value.own_text});
        return;
      }
      if (EqualsNoCase(name, "key")) {
        // A new key replaces an earlier one of the same name with all it held.
        WidenInto(s.wide, FindAttribute(attributes, attribute_count, "Name", s.folded));
        TXMLKey* key = s.builder.AppendKey(*parent.key, s.wide);
        s.stack.push_back({Role::kKey, key, nullptr});
        return;
      }
      break;
    case Role::kValue:
      if (name == "Contents" && !value.contents_seen) {
        value.contents_seen = true;
        value.contents_preserved = preserve();
        s.stack.back().text = nullptr;  // the Value's own text no longer counts
        s.stack.push_back({Role::kContents, nullptr, &value.contents});
        return;
      }
      if (name == "Metadata" && !value.metadata.seen) {
        value.metadata.seen = true;
        value.metadata.preserve_space = preserve();
        s.stack.push_back({Role::kMetadata, nullptr, &value.metadata.text});
        return;
      }
      break;
    case Role::kMetadata: {
      MetaItem& item = value.metadata.NextItem();
      AssignQualifiedName(item.name, reinterpret_cast<const char*>(local_name), prefix);
      item.preserve_space = preserve();
      ReadItemAttributes(item, namespace_count, namespaces, attribute_count, attributes);
      s.stack.push_back({Role::kMetaItem, nullptr, &item.text});
      return;
    }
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
  const Frame frame = s.stack.back();
  s.stack.pop_back();
  switch (frame.role) {
    case Role::kValue:
      ReadValue(s, *s.stack.back().key);
      break;
    case Role::kKey:
    case Role::kConfiguration:
      // Entries come in file order; a key is put in name order once all of them are in.
      s.builder.Finish(*frame.key);
      break;
    default: break;
  }
}

// Where the character data of the innermost open element goes, or null when it is not read.
void Retarget(ParseState& s) { s.text = s.ignored_depth > 0 || s.stack.empty() ? nullptr : s.stack.back().text; }

void AppendText(ParseState& s, const xmlChar* chars, int length) {
  ElementText* text = s.text;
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
    Retarget(s);
  });
}

void OnEndElement(void* context, const xmlChar* /*local_name*/, const xmlChar* /*prefix*/,
                  const xmlChar* /*uri*/) {
  Guarded(context, [&](ParseState& s) {
    CloseElement(s);
    Retarget(s);
  });
}

void OnCharacters(void* context, const xmlChar* chars, int length) {
  ParseState& s = StateOf(context);
  if (s.text == nullptr) return;  // white space between elements, mostly
  Guarded(context, [&](ParseState& state) { AppendText(state, chars, length); });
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
