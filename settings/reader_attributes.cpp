/*
 * Looks up and decodes attributes in the parser's flat pointer array; count is the number of
 * attributes, not of pointers.
 */
#include "settings/reader_attributes.h"

#include <cstring>

namespace xmlsettings {

void AssignAttributeText(std::string& text, std::string_view raw) {
  raw = TrimXmlSpace(raw);
  if (raw.find('&') == std::string_view::npos) {
    text.assign(raw);
    return;
  }
  text.clear();
  constexpr std::string_view kAmpersand = "&#38;";
  // A single pass, so an "&" just written is not decoded again: "&#38;#38;" gives "&#38;". Other
  // references are copied as they stand.
  for (std::size_t i = 0; i < raw.size();) {
    if (raw.compare(i, kAmpersand.size(), kAmpersand) == 0) {
      text += '&';
      i += kAmpersand.size();
    } else {
      text += raw[i++];
    }
  }
}

// The result views the parser's bytes or decoded, so it holds only while both stay unchanged.
std::string_view FindAttribute(const xmlChar** attributes, int count, const char* name, std::string& decoded) {
  for (int i = 0; i < count; ++i) {
    const SaxAttribute a = AttributeAt(attributes, i);
    if (a.prefix == nullptr && std::strcmp(a.local_name, name) == 0) return AttributeText(a.raw_value, decoded);
  }
  return {};
}

void ReadAttribute(std::string& text, const xmlChar** attributes, int count, const char* name) {
  std::string decoded;
  text.assign(FindAttribute(attributes, count, name, decoded));
}

bool SaysPreserve(const SaxAttribute& a) {
  std::string text;
  AssignAttributeText(text, a.raw_value);
  return text == "preserve";
}

bool PreservesSpace(const xmlChar** attributes, int count) {
  for (int i = 0; i < count; ++i) {
    const SaxAttribute a = AttributeAt(attributes, i);
    // The first xml:space found decides, and a value other than exactly "preserve" after trimming
    // gives false.
    if (IsXmlSpaceAttribute(a)) return SaysPreserve(a);
  }
  return false;
}

}  // namespace xmlsettings
