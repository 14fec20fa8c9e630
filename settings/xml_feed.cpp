#include "settings/xml_feed.h"

#include <climits>

namespace xmlsettings {

bool FeedSettingsParser(std::string_view bytes, const xmlSAXHandler& handler, void* user_data,
                        xmlParserCtxtPtr* parser_slot) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return false;
  xmlParserCtxtPtr parser = xmlNewParserCtxt();
  if (parser == nullptr) return false;
  *parser->sax = handler;
  parser->userData = user_data;
  if (parser_slot != nullptr) *parser_slot = parser;
  const int options = XML_PARSE_NONET | XML_PARSE_IGNORE_ENC | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  xmlDocPtr stray = xmlCtxtReadMemory(parser, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                      "UTF-8", options);
  if (stray != nullptr) xmlFreeDoc(stray);  // nothing builds one; freed should the parser make one
  const bool ok = parser->wellFormed != 0 && parser->disableSAX == 0 && parser->errNo != XML_ERR_NO_MEMORY;
  if (parser_slot != nullptr) *parser_slot = nullptr;
  xmlFreeParserCtxt(parser);
  return ok;
}

}  // namespace xmlsettings
