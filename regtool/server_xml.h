// The few document operations the tool needs, over libxml2's tree.
//
// Errors are reported as errno-style numbers (libxml2 has no result codes of its own): ENOMEM
// when libxml2 cannot allocate, EINVAL for a node that is not where the caller says it is.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace regtool {

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XmlParserFree {
  void operator()(xmlParserCtxt* parser) const { xmlFreeParserCtxt(parser); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;
using XmlParserPtr = std::unique_ptr<xmlParserCtxt, XmlParserFree>;

// A parser for one document; null when libxml2 cannot allocate one.
XmlParserPtr NewXmlParser();

// Parses `text` in the encoding its declaration (or byte-order mark) names, UTF-8 without one.
// Nothing is loaded from outside (no DTD, no external entity, no network), entities are not
// substituted, libxml2's limits on depth and entity amplification stay on, and whitespace is
// kept as it stands. Null when the text is not well-formed XML or libxml2 stopped short of its
// end (a limit, such as a text of more than 10,000,000 bytes, or memory); libxml2 prints
// nothing (see LastXmlMessages).
XmlDocPtr ParseXml(xmlParserCtxt& parser, std::string_view text);

// True when the last parse with `parser` found the document well-formed.
bool LastParseWellFormed(const xmlParserCtxt& parser);

// What libxml2 reported during the last operation of this file on this thread (a parse, a
// save), one message a line; empty when it said nothing. Every operation here keeps libxml2's
// messages this way, so libxml2 itself never prints anything.
const std::string& LastXmlMessages();

// The document's root element; null when it has none.
xmlNode* DocumentElement(xmlDoc& doc);

// The first child element of `parent`, in document order, whose tag name (with its namespace
// prefix, if any) equals `tag` exactly; null when there is none.
xmlNode* FindChild(xmlNode& parent, std::string_view tag);

// The first child element whose tag name equals `tag` and whose "Name" attribute equals `name`
// exactly; null when there is none. An element with the tag but without a "Name" attribute
// prints "getNamedItem error 1\n" to `log` and counts as named "" (so it is passed over unless
// `name` is empty); a value that cannot be read prints "get_nodeValue error c\n" (ENOMEM).
xmlNode* FindNamedChild(xmlNode& parent, std::string_view tag, std::string_view name,
                        std::ostream& log);

// Replaces the whole content of `element` with one text holding `text` literally. False, with
// `element` unchanged, when `text` is not valid UTF-8 of characters XML allows, or on ENOMEM.
bool SetElementText(xmlNode& element, std::string_view text);

// Unlinks `child` from `parent` and frees it: 0, or EINVAL when it is not a child of `parent`.
int RemoveChild(xmlNode& parent, xmlNode* child);

// Copies `element` (of any document) into the document of `parent` as its last child: 0, or
// ENOMEM.
int AppendCopy(xmlNode& parent, xmlNode& element);

// The document as the bytes of a file, in the encoding its XML declaration names (UTF-8 when
// it names none), in libxml2's layout: whitespace-only text between elements is dropped and
// libxml2 indents those elements again; elements holding other text keep their content
// byte for byte. A document with a DTD or an xml:space attribute keeps every whitespace as
// it stands and is written without indentation. Nullopt on ENOMEM or an encoding failure.
std::optional<std::string> SaveToText(xmlDoc& doc);

// SaveToText, checked before anything is written: the bytes are parsed again, in the encoding
// they declare, and must give the same document (text that is only whitespace aside). When the
// declared encoding cannot carry the document (libxml2 cannot write it, writes what no parser
// reads back, or loses characters), the document is written in UTF-8 with a declaration that
// says "UTF-8". Nullopt when neither reads back.
std::optional<std::string> SaveToCheckedText(xmlDoc& doc);

}  // namespace regtool
