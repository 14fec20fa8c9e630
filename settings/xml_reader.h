// Reading settings files.
//
// A settings file is one XML 1.0 document:
//
//   <Application Name="app">                 root element, any name; "Name" is ApplicationName
//     <Program Name="prog">                  the first "Program"; "Name" is ProgramName
//       <Configuration>                      its first "Configuration": the root key's content
//         <Value Name="n" Type="Integer">    a value (the type inferred when Type is empty)
//           <Contents>5</Contents>           the first "Contents"; else the Value's own text
//           <Metadata>text<Unit scale="2">ms</Unit></Metadata>   the first "Metadata"
//         </Value>
//         <Key Name="k"> ...Values and Keys... </Key>
//
// "Value" and "Key" match in any ASCII letter case; every other element and attribute name
// matches exactly. Absent attributes read as empty text. Everything else is ignored.
//
// Decoding. The text starts at the first "<?" of the file (anything before it, a byte-order
// mark say, is skipped; without "<?" it starts at the first byte) and is always read as UTF-8,
// whatever encoding the declaration names. An invalid UTF-8 sequence is replaced by U+FFFD, as
// everywhere in the store. A file that is not well-formed XML 1.0 is rejected as a whole: a
// syntax error, a character XML forbids (U+0000-U+0008, U+000B, U+000C, U+000E-U+001F, U+FFFE,
// U+FFFF), no root element, anything but white space, comments and processing instructions after
// the root, an undeclared entity. The parse never reads anything from the network or from other
// files and never expands entities declared in the document: a reference to one is an error
// (or dropped when the document names an external DTD, which is not read). Nesting deeper than
// 256 levels and a single text longer than 10,000,000 bytes are rejected.
//
// Texts. An element's text is its character data (CDATA sections included) without that of
// child elements; unless the element itself carries xml:space="preserve", each run of spaces,
// tabs, CRs and LFs becomes one space and the ends are trimmed. An attribute's text has the
// spaces, tabs, CRs and LFs at its ends trimmed. Texts are kept whole, however long.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/xml_tree.h"

namespace xmlsettings {

// One child element of a value's "Metadata", as read (texts in UTF-8, already trimmed).
struct ParsedMetaItem {
  std::string name;
  std::string text;
  std::vector<std::pair<std::string, std::string>> attributes;  // in document order
};

// One "Value" element, as read.
struct ParsedValue {
  std::string name;
  std::string type;        // the "Type" text; empty: inferred from the content
  std::string content;     // the first "Contents"' text, else the Value's own text
  std::string delimiter;   // the "Delimiter" text
  std::string quote_char;  // the "QuoteChar" text
  bool has_metadata = false;
  std::string metadata_text;
  std::vector<ParsedMetaItem> metadata_items;  // in document order
};

// One "Key" element (or "Configuration"), as read: its values and sub-keys in document order.
struct ParsedKey {
  std::string name;
  std::vector<ParsedValue> values;
  std::vector<ParsedKey> keys;
};

// A whole settings file, as read, before anything touches a tree.
struct ParsedSettingsFile {
  std::string application_name;
  std::string program_name;
  ParsedKey configuration;  // empty when there is no "Program" or no "Configuration"
};

// Parses the bytes of a settings file; std::nullopt when they are not a well-formed document.
// Nothing is reported.
std::optional<ParsedSettingsFile> ParseSettingsXml(std::string_view bytes);

// Reads and parses the settings file at `path`. A file that cannot be opened or read gives
// std::nullopt without a report. A malformed one is reported ("The XML configuration file
// <path> has improper format", caption "Error", error icon); any other failure (a file too large
// to hold) is reported as "... can not be open (ReadXMLSettingsFile)" with the system error;
// both give std::nullopt.
std::optional<ParsedSettingsFile> ReadXMLSettingsFile(const std::u16string& path);

// Merges parsed values and keys into `key`: each value replaces the key's value of that name
// (a value whose Type names no known type is skipped); each sub-key replaces the key's sub-key
// of that name by a new key holding only what the file gives it. Keys and values the file does
// not name stay. Later elements of one name win over earlier ones.
void FillTree(ParsedKey&& parsed, TXMLKey& key);

}  // namespace xmlsettings
