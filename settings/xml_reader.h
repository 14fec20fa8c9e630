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
// Decoding. The text starts at the first "<?" of the file when no markup comes before it
// (anything before it, a byte-order mark or other junk, is skipped); otherwise, and without
// "<?", it starts at the first byte: a "<?" after markup is a processing instruction or comment
// text inside the document, not its declaration. The text is always read as UTF-8, whatever
// encoding the declaration names. An invalid UTF-8 sequence is replaced by U+FFFD, as
// everywhere in the store. A file that is not well-formed XML 1.0 is rejected as a whole: a
// syntax error, a character XML forbids (U+0000-U+0008, U+000B, U+000C, U+000E-U+001F, U+FFFE,
// U+FFFF), no root element, anything but white space, comments and processing instructions after
// the root, an undeclared entity. The parse never reads anything from the network or from other
// files and never expands entities declared in the document: a reference to one is an error
// (or dropped when the document names an external DTD, which is not read). Nesting deeper than
// 256 levels and the text of one element longer than 10,000,000 characters (counted as
// characters, whatever their encoding) are rejected.
//
// Values. "Type" is read by its first letters (ParseTypeName); a type it does not name leaves the
// value out. Without a "Type" the content decides, the first reading that accepts it winning: a
// Boolean word, an Integer, a Float, a DateTime, hexadecimal digits (so empty content gives a
// Binary value of no bytes), else a String. Content the declared type does not accept gives
// false, 0, 0.0, 1.1.1900 00:00:00 or no bytes. A MultiString takes its delimiter and quote
// character from the first character of "Delimiter" and "QuoteChar" (the comma and the
// quotation mark when empty).
//
// Merging. A store merges a parsed file into its tree with TXMLKey::MoveEntriesFrom: each value
// replaces the tree's value of that name, each key replaces the tree's key of that name with
// everything it held, and what the file does not name stays.
//
// Texts. An element's text is its character data (CDATA sections included) without that of
// child elements; unless the element itself carries xml:space="preserve", each run of spaces,
// tabs, CRs and LFs becomes one space and the ends are trimmed. An attribute's text has the
// spaces, tabs, CRs and LFs at its ends trimmed. Texts are kept whole, however long.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings/xml_tree.h"

namespace xmlsettings {

// A settings file as read, before anything touches a store's tree.
struct ParsedSettingsFile {
  std::u16string application_name;  // the root element's "Name"
  std::u16string program_name;      // the first "Program"'s "Name"
  // The content of "Configuration" as a tree of its own, its root named "$$$Root$$$"; empty
  // when there is no "Program" or no "Configuration". Of two keys or values of one name the
  // later one is kept; a value whose "Type" names no known type is left out.
  std::unique_ptr<TXMLKey> configuration;
};

// Parses the bytes of a settings file; std::nullopt when they are not a well-formed document.
// Nothing is reported.
std::optional<ParsedSettingsFile> ParseSettingsXml(std::string_view bytes);

// Reads and parses the settings file at `path` (without blocking, a regular file of at most
// 256 MiB; in a sticky folder every account may write, a symbolic link is followed only when
// it belongs to the caller or to the folder's owner), streaming it into the parser as it is
// read, so that the file is never held whole beside its tree. A file that is missing, a folder
// in its place, or a file the account may not read gives std::nullopt without a report. A
// malformed one is reported ("The XML configuration file
// <path> has improper format", caption "Error", error icon); any other failure (a file too large
// to hold) is reported as "... can not be open (ReadXMLSettingsFile)" with the system error;
// both give std::nullopt.
std::optional<ParsedSettingsFile> ReadXMLSettingsFile(const std::u16string& path);

}  // namespace xmlsettings
