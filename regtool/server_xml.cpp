#include "regtool/server_xml.h"

#include <cerrno>
#include <climits>

#include "regtool/report.h"
#include "regtool/xml_text.h"

namespace regtool {
namespace {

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

}  // namespace

XmlParserPtr NewXmlParser() {
  xmlSetExternalEntityLoader(RefuseExternalEntity);
  return XmlParserPtr(xmlNewParserCtxt());
}

XmlDocPtr ParseXml(xmlParserCtxt& parser, std::string_view text) {
  if (text.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  // No XML_PARSE_NOENT, DTDLOAD, DTDATTR or HUGE: entities stay references and the
  // amplification and depth limits hold. NOERROR and NOWARNING keep libxml2 off stderr.
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  return XmlDocPtr(xmlCtxtReadMemory(&parser, text.data(), static_cast<int>(text.size()), nullptr,
                                     nullptr, kOptions));
}

bool LastParseWellFormed(const xmlParserCtxt& parser) { return parser.wellFormed != 0; }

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
  xmlNode* copy = xmlDocCopyNode(&element, parent.doc, 1);
  if (copy == nullptr) return ENOMEM;
  if (xmlAddChild(&parent, copy) == nullptr) {
    xmlFreeNode(copy);
    return ENOMEM;
  }
  return 0;
}

std::optional<std::string> SaveToText(xmlDoc& doc) {
  const bool keep_whitespace = WhitespaceMayMatter(doc);
  xmlNode* root = xmlDocGetRootElement(&doc);
  if (!keep_whitespace && root != nullptr) DropIndentation(*root);
  xmlChar* bytes = nullptr;
  int size = 0;
  // The declared encoding, or none: libxml2 then writes UTF-8 and a declaration without one.
  xmlDocDumpFormatMemoryEnc(&doc, &bytes, &size, reinterpret_cast<const char*>(doc.encoding),
                            keep_whitespace ? 0 : 1);
  if (bytes == nullptr) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
  xmlFree(bytes);
  return text;
}

}  // namespace regtool
