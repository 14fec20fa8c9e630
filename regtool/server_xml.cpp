#include "regtool/server_xml.h"

#include <libxml/xmlerror.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>

#include "regtool/report.h"
#include "regtool/xml_text.h"

namespace regtool {
namespace {

// What libxml2 said during the current operation on this thread. libxml2 would print it on
// standard error; the tool reports through its own lines instead, so it is kept here.
thread_local std::string t_messages;

void KeepStructuredMessage(void*, xmlErrorPtr error) {
  if (error == nullptr || error->message == nullptr) return;
  if (error->line > 0) t_messages += "line " + std::to_string(error->line) + ": ";
  t_messages += error->message;
  if (t_messages.back() != '\n') t_messages += '\n';
}

void KeepGenericMessage(void*, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  t_messages += buffer;
}

// Sends libxml2's messages to t_messages for one operation, then restores the handlers the
// thread had (libxml2 keeps them per thread).
class XmlMessageScope {
 public:
  XmlMessageScope()
      : structured_(xmlStructuredError),
        structured_context_(xmlStructuredErrorContext),
        generic_(xmlGenericError),
        generic_context_(xmlGenericErrorContext) {
    t_messages.clear();
    xmlSetStructuredErrorFunc(nullptr, KeepStructuredMessage);
    xmlSetGenericErrorFunc(nullptr, KeepGenericMessage);
  }
  ~XmlMessageScope() {
    xmlSetStructuredErrorFunc(structured_context_, structured_);
    xmlSetGenericErrorFunc(generic_context_, generic_);
  }
  XmlMessageScope(const XmlMessageScope&) = delete;
  XmlMessageScope& operator=(const XmlMessageScope&) = delete;

 private:
  xmlStructuredErrorFunc structured_;
  void* structured_context_;
  xmlGenericErrorFunc generic_;
  void* generic_context_;
};

const xmlChar* Xml(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
std::string_view View(const xmlChar* text) {
  return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

// The tool parses only text it holds in memory; nothing may ever be fetched from outside,
// whatever a document's DTD names.
xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// The tag name as written, namespace prefix included ("x:Key").
bool TagEquals(const xmlNode& element, std::string_view tag) {
  if (element.ns != nullptr && element.ns->prefix != nullptr) {
    std::string_view prefix = View(element.ns->prefix);
    return tag.size() > prefix.size() && tag.substr(0, prefix.size()) == prefix &&
           tag[prefix.size()] == ':' && tag.substr(prefix.size() + 1) == View(element.name);
  }
  return tag == View(element.name);
}

// The value of the element's "Name" attribute; "" after printing why it cannot be read.
std::string NameAttribute(xmlNode& element, std::ostream& log) {
  for (xmlAttr* attribute = element.properties; attribute != nullptr; attribute = attribute->next) {
    if (attribute->ns != nullptr || !xmlStrEqual(attribute->name, Xml("Name"))) continue;
    XmlMessageScope messages;
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(attribute));
    if (value == nullptr) {
      PrintHexCode(log, "get_nodeValue error", ENOMEM);
      return {};
    }
    std::string name(View(value));
    xmlFree(value);
    return name;
  }
  // Like the attribute lookup of a DOM that answers "not found" with the code 1.
  PrintHexCode(log, "getNamedItem error", 1);
  return {};
}

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

bool HasXmlSpaceAttribute(const xmlNode& element) {
  for (const xmlAttr* a = element.properties; a != nullptr; a = a->next) {
    if (a->ns != nullptr && xmlStrEqual(a->ns->href, XML_XML_NAMESPACE) &&
        xmlStrEqual(a->name, Xml("space")))
      return true;
  }
  for (const xmlNode* child = element.children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && HasXmlSpaceAttribute(*child)) return true;
  }
  return false;
}

// Whitespace is meaningless only where a document says nothing about it: no DTD that could
// declare mixed content or default attributes, and no xml:space anywhere.
bool WhitespaceMayMatter(const xmlDoc& doc) {
  if (doc.intSubset != nullptr || doc.extSubset != nullptr) return true;
  const xmlNode* root = xmlDocGetRootElement(&doc);
  return root != nullptr && HasXmlSpaceAttribute(*root);
}

// Removes the indentation of elements that hold child elements and no text other than
// whitespace, so that the writer can indent them afresh. An element with any other text, a
// CDATA section or an entity reference is mixed content: it and everything inside it stay
// exactly as they are (the writer does not indent inside it either).
void DropIndentation(xmlNode& element) {
  bool has_child_element = false;
  for (xmlNode* child = element.children; child != nullptr; child = child->next) {
    switch (child->type) {
      case XML_ELEMENT_NODE:
        has_child_element = true;
        break;
      case XML_TEXT_NODE:
        if (!IsBlank(View(child->content))) return;
        break;
      case XML_CDATA_SECTION_NODE:
      case XML_ENTITY_REF_NODE:
        return;
      default:
        break;
    }
  }
  if (!has_child_element) return;
  for (xmlNode* child = element.children; child != nullptr;) {
    xmlNode* next = child->next;
    if (child->type == XML_TEXT_NODE) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    } else if (child->type == XML_ELEMENT_NODE) {
      DropIndentation(*child);
    }
    child = next;
  }
}

// The document in `encoding` (null: UTF-8 and a declaration naming none), in libxml2's layout
// (see SaveToText).
std::optional<std::string> SaveInEncoding(xmlDoc& doc, const char* encoding) {
  XmlMessageScope messages;
  const bool keep_whitespace = WhitespaceMayMatter(doc);
  xmlNode* root = xmlDocGetRootElement(&doc);
  if (!keep_whitespace && root != nullptr) DropIndentation(*root);
  xmlChar* bytes = nullptr;
  int size = 0;
  // The declaration names `encoding`; doc.encoding itself is left as it was.
  xmlDocDumpFormatMemoryEnc(&doc, &bytes, &size, encoding, keep_whitespace ? 0 : 1);
  if (bytes == nullptr) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
  xmlFree(bytes);
  return text;
}

bool SameText(const xmlChar* a, const xmlChar* b) { return View(a) == View(b); }

const xmlNode* SkipBlankText(const xmlNode* node) {
  while (node != nullptr && ((node->type == XML_TEXT_NODE && IsBlank(View(node->content))) ||
                             node->type == XML_DTD_NODE))
    node = node->next;
  return node;
}

bool SameNodeLists(const xmlNode* a, const xmlNode* b);

bool SameAttributes(const xmlAttr* a, const xmlAttr* b) {
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
    if (!SameText(a->name, b->name) || (a->ns == nullptr) != (b->ns == nullptr) ||
        (a->ns != nullptr && !SameText(a->ns->href, b->ns->href)))
      return false;
    xmlChar* value_a = xmlNodeListGetRawString(a->doc, a->children, 0);
    xmlChar* value_b = xmlNodeListGetRawString(b->doc, b->children, 0);
    const bool same = SameText(value_a, value_b);
    xmlFree(value_a);
    xmlFree(value_b);
    if (!same) return false;
  }
  return a == nullptr && b == nullptr;
}

// Same node kinds, names, namespaces, attributes and text, in the same order; text that is only
// whitespace is left out on both sides (the writer re-indents).
bool SameNodeLists(const xmlNode* a, const xmlNode* b) {
  for (a = SkipBlankText(a), b = SkipBlankText(b); a != nullptr && b != nullptr;
       a = SkipBlankText(a->next), b = SkipBlankText(b->next)) {
    if (a->type != b->type || !SameText(a->name, b->name)) return false;
    switch (a->type) {
      case XML_ELEMENT_NODE:
        if ((a->ns == nullptr) != (b->ns == nullptr) ||
            (a->ns != nullptr && (!SameText(a->ns->href, b->ns->href) ||
                                  !SameText(a->ns->prefix, b->ns->prefix))) ||
            !SameAttributes(a->properties, b->properties) ||
            !SameNodeLists(a->children, b->children))
          return false;
        break;
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
      case XML_COMMENT_NODE:
      case XML_PI_NODE:
        if (!SameText(a->content, b->content)) return false;
        break;
      default:  // entity references compare by name
        break;
    }
  }
  return a == nullptr && b == nullptr;
}

// True when `text` parses, in the encoding it declares, into the same document as `doc`.
bool ReadsBackAs(std::string_view text, const xmlDoc& doc) {
  XmlParserPtr parser = NewXmlParser();
  if (!parser) return false;
  XmlDocPtr again = ParseXml(*parser, text);
  return again && LastParseWellFormed(*parser) && SameNodeLists(doc.children, again->children);
}

}  // namespace

XmlParserPtr NewXmlParser() {
  XmlMessageScope messages;
  xmlSetExternalEntityLoader(RefuseExternalEntity);
  return XmlParserPtr(xmlNewParserCtxt());
}

XmlDocPtr ParseXml(xmlParserCtxt& parser, std::string_view text) {
  XmlMessageScope messages;
  if (text.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  // No XML_PARSE_NOENT, DTDLOAD, DTDATTR or HUGE: entities stay references and the
  // amplification and depth limits hold.
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  XmlDocPtr doc(xmlCtxtReadMemory(&parser, text.data(), static_cast<int>(text.size()), nullptr,
                                  nullptr, kOptions));
  // libxml2 hands back the tree built so far when it stops for a limit (a text node past
  // 10,000,000 bytes) or for memory, still marked well-formed: that tree lacks part of the file.
  if (doc && (parser.disableSAX != 0 || parser.errNo == XML_ERR_NO_MEMORY)) doc.reset();
  return doc;
}

bool LastParseWellFormed(const xmlParserCtxt& parser) { return parser.wellFormed != 0; }

const std::string& LastXmlMessages() { return t_messages; }

xmlNode* DocumentElement(xmlDoc& doc) { return xmlDocGetRootElement(&doc); }

xmlNode* FindChild(xmlNode& parent, std::string_view tag) {
  for (xmlNode* child = parent.children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && TagEquals(*child, tag)) return child;
  }
  return nullptr;
}

xmlNode* FindNamedChild(xmlNode& parent, std::string_view tag, std::string_view name,
                        std::ostream& log) {
  for (xmlNode* child = parent.children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && TagEquals(*child, tag) &&
        NameAttribute(*child, log) == name)
      return child;
  }
  return nullptr;
}

bool SetElementText(xmlNode& element, std::string_view text) {
  if (element.type != XML_ELEMENT_NODE || text.size() > static_cast<size_t>(INT_MAX) ||
      !IsXmlText(text))
    return false;
  XmlMessageScope messages;
  // The only step that can fail comes first, so a failure leaves the element as it was.
  xmlNode* replacement = xmlNewDocTextLen(element.doc, reinterpret_cast<const xmlChar*>(text.data()),
                                          static_cast<int>(text.size()));
  if (replacement == nullptr) return false;
  while (xmlNode* old = element.children) {
    xmlUnlinkNode(old);
    xmlFreeNode(old);
  }
  xmlAddChild(&element, replacement);
  return true;
}

int RemoveChild(xmlNode& parent, xmlNode* child) {
  if (child == nullptr || child->parent != &parent) return EINVAL;
  xmlUnlinkNode(child);
  xmlFreeNode(child);
  return 0;
}

int AppendCopy(xmlNode& parent, xmlNode& element) {
  XmlMessageScope messages;
  xmlNode* copy = xmlDocCopyNode(&element, parent.doc, 1);
  if (copy == nullptr) return ENOMEM;
  if (xmlAddChild(&parent, copy) == nullptr) {
    xmlFreeNode(copy);
    return ENOMEM;
  }
  return 0;
}

std::optional<std::string> SaveToText(xmlDoc& doc) {
  return SaveInEncoding(doc, reinterpret_cast<const char*>(doc.encoding));
}

std::optional<std::string> SaveToCheckedText(xmlDoc& doc) {
  std::optional<std::string> text = SaveToText(doc);
  if (text && ReadsBackAs(*text, doc)) return text;
  // The declared encoding cannot carry the document: UTF-8 can, and the declaration says so.
  text = SaveInEncoding(doc, "UTF-8");
  if (text && ReadsBackAs(*text, doc)) return text;
  return std::nullopt;
}

}  // namespace regtool
