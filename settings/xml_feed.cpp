#include "settings/xml_feed.h"

#include <libxml/parserInternals.h>

#include <cstring>
#include <string>

#include "settings/text_helpers.h"

namespace xmlsettings {

bool FeedSettingsParser(std::string_view bytes, const xmlSAXHandler& handler, void* user_data,
                        xmlParserCtxtPtr* parser_slot) {
  xmlSAXHandler sax = handler;
  xmlParserCtxtPtr parser = xmlCreatePushParserCtxt(&sax, user_data, nullptr, 0, nullptr);
  if (parser == nullptr) return false;
  if (parser_slot != nullptr) *parser_slot = parser;
  xmlCtxtUseOptions(parser, XML_PARSE_NONET | XML_PARSE_IGNORE_ENC | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // UTF-8 from the first byte: no guess from a byte-order mark of another encoding.
  xmlSwitchEncoding(parser, XML_CHAR_ENCODING_UTF8);

  // The byte-order mark of UTF-8 is no part of the text.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  bool ok = true;
  std::string repaired;  // one piece, when it needs repair
  std::size_t at = 0;
  while (ok) {
    const bool last = bytes.size() - at <= kFeedPieceSize;
    const std::size_t end = last ? bytes.size() : Utf8CutBefore(bytes, at + kFeedPieceSize);
    std::string_view piece = bytes.substr(at, end - at);
    at = end;
    if (std::memchr(piece.data(), '\0', piece.size()) != nullptr) {
      ok = false;  // the parser would take it for the end of the text
      break;
    }
    if (!IsValidUtf8(piece)) {
      repaired.clear();
      AppendRepairedUtf8(piece, repaired);
      piece = repaired;
    }
    // Pieces are at most kFeedPieceSize bytes before repair, at most three times that after.
    const int status = xmlParseChunk(parser, piece.data(), static_cast<int>(piece.size()), last ? 1 : 0);
    if (status != XML_ERR_OK || parser->disableSAX != 0) ok = false;
    if (last) break;
  }
  ok = ok && parser->wellFormed != 0 && parser->disableSAX == 0 && parser->errNo != XML_ERR_NO_MEMORY;
  if (parser->myDoc != nullptr) {  // nothing builds one; freed should the parser make one
    xmlFreeDoc(parser->myDoc);
    parser->myDoc = nullptr;
  }
  if (parser_slot != nullptr) *parser_slot = nullptr;
  xmlFreeParserCtxt(parser);
  return ok;
}

}  // namespace xmlsettings
