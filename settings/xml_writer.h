// The settings file writer: a settings tree turned straight into the bytes of its file, without
// building a document first.
//
// The layout, which every settings file the store writes follows:
//   - the first line is <?xml version="1.0" encoding="UTF-8"?>; lines end with LF; UTF-8, no
//     byte-order mark; nothing (no line end) after the closing </Application>;
//   - <Application Name="..."> holds <Program Name="...">, which holds <Configuration>, the
//     content of the root key; every element starts on a new line, indented two spaces per
//     level of nesting;
//   - a key's <Value> elements come before its <Key> elements, each group in the ordinal
//     code-unit order of the names; the root key carries no Name attribute;
//   - <Value Name=".." Type=".."> (MultiString adds Delimiter="." QuoteChar=".") holds one line
//     <Contents>text</Contents> (empty text too), then the value's <Metadata> when it has
//     anything to write: its own text right after the start tag, then one element per
//     meta-attribute that has a text or attributes, <Name attr="..">text</Name>, self-closed
//     when its text is empty;
//   - an element without children is self-closed with "/>"; an end tag follows text directly
//     and goes on a line of its own after an element.
//
// Texts and attribute values: every run of spaces, tabs, CRs and LFs becomes one space (kept at
// the start and the end); < > & ' " are written as &lt; &gt; &amp; &apos; &quot;; nothing else
// is escaped and no character references are written.
//
// What XML 1.0 cannot carry. The store's reader rejects a whole file that breaks XML 1.0, so the
// writer never writes such a thing, and never ends a file early:
//   - in texts and attribute values (key and value names included), each code unit 0, each
//     other control character XML forbids (U+0001-U+0008, U+000B, U+000C, U+000E-U+001F), each
//     unpaired surrogate and U+FFFE and U+FFFF is written as U+FFFD. A MultiString whose
//     delimiter or quote character is code 0 thus reads back with U+FFFD in its place and its
//     items intact (unless the two characters are then the same, which no reader can split);
//   - meta-attribute names become element names: a meta-attribute whose name is not an XML 1.0
//     name without a colon is left out, and so is an attribute of a meta-attribute whose name
//     is not one or is "xmlns" (a colon or "xmlns" would make a namespace-aware parser read the
//     name as a prefix or a declaration, not as the name the store gave it).
// A parser also limits how deep elements nest and how long one text or name may be; the writer
// reports those sizes (SettingsXmlShape) so that SaveAll can refuse a file its reader would
// reject instead of replacing a readable one with it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "settings/xml_tree.h"

namespace xmlsettings {

// The sizes in a written file that a parser's limits are about.
struct SettingsXmlShape {
  int deepest_level = 0;            // element nesting; the root element is level 1
  std::size_t longest_text = 0;     // bytes of the longest text or attribute value, as written
  std::size_t longest_name = 0;     // bytes of the longest element or attribute name
  std::size_t total_bytes = 0;      // the whole file
};

// The whole settings file for the tree under `root` (the store's root key, written as
// <Configuration>), with the given application and program names, as UTF-8 bytes. Fills
// `shape` when given. Cannot fail but by running out of memory (std::bad_alloc).
std::string WriteSettingsXml(const TXMLKey& root, std::u16string_view application_name,
                             std::u16string_view program_name, SettingsXmlShape* shape = nullptr);

// Receives a file's bytes piece by piece, in order. A piece stays valid until the sink's next
// call returns, so the sink may go on using it meanwhile (see SettingsXmlSinkEnd for the last
// one). It may throw to stop the writer.
using SettingsXmlSink = std::function<void(std::string_view bytes)>;
// Called after the last piece (also when the writer stops on an exception), while it is still
// valid: a sink that goes on using pieces after its call returns is done with them when this
// returns. It must not throw.
using SettingsXmlSinkEnd = std::function<void()>;

// The same file, handed to `sink` in pieces of at most 256 KiB as it is written, so that it
// can go to a file without being held whole in memory; then `end`, when given, is called.
void StreamSettingsXml(const TXMLKey& root, std::u16string_view application_name,
                       std::u16string_view program_name, const SettingsXmlSink& sink,
                       SettingsXmlShape* shape = nullptr, const SettingsXmlSinkEnd& end = {});

// True when the settings file can carry `name` as the name of a meta-attribute: an XML 1.0 name
// (Fifth Edition) without a colon.
bool IsWritableMetaName(std::u16string_view name);

}  // namespace xmlsettings
