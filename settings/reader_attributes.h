// The attributes of an element as libxml2's SAX2 parser hands them over, read as the settings
// reader needs them.
#pragma once

#include <libxml/xmlstring.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "settings/reader_text.h"

namespace xmlsettings {

// SAX2 hands over attributes as five pointers each: local name, prefix, URI, value, value end.
struct SaxAttribute {
  const char* local_name;
  const xmlChar* prefix;
  std::string_view raw_value;
};

inline SaxAttribute AttributeAt(const xmlChar** attributes, int index) {
  const xmlChar** a = attributes + 5 * index;
  return {reinterpret_cast<const char*>(a[0]), a[1],
          std::string_view(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3]))};
}

// An attribute's text, its ends trimmed. The parser, which does not substitute entities, passes
// "&" (from "&amp;" or "&#38;") as "&#38;" and never a bare "&".
void AssignAttributeText(std::string& text, std::string_view raw);

// An attribute's text as AssignAttributeText makes it: a view of the raw text when it holds no
// "&" (the usual case), else of `decoded`.
inline std::string_view AttributeText(std::string_view raw, std::string& decoded) {
  raw = TrimXmlSpace(raw);
  if (raw.find('&') == std::string_view::npos) return raw;
  AssignAttributeText(decoded, raw);
  return decoded;
}

// The text of the unprefixed attribute `name`; empty text when it is absent. `decoded` as for
// AttributeText.
std::string_view FindAttribute(const xmlChar** attributes, int count, const char* name, std::string& decoded);

// The text of the unprefixed attribute `name` into `text`; empty text when it is absent.
void ReadAttribute(std::string& text, const xmlChar** attributes, int count, const char* name);

// True for xml:space.
inline bool IsXmlSpaceAttribute(const SaxAttribute& a) {
  return a.prefix != nullptr && std::strcmp(a.local_name, "space") == 0 &&
         std::strcmp(reinterpret_cast<const char*>(a.prefix), "xml") == 0;
}
// True when an xml:space attribute asks to preserve white space.
bool SaysPreserve(const SaxAttribute& a);
// True when the element itself carries xml:space="preserve".
bool PreservesSpace(const xmlChar** attributes, int count);

// True when the terminated `name` is `word`; stops at the first byte that differs, so it reads
// no further than the name's end.
inline bool NameIs(const char* name, std::string_view word) {
  for (char c : word) {
    if (*name++ != c) return false;
  }
  return *name == '\0';
}

}  // namespace xmlsettings
