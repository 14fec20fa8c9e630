// How the reader hands a settings file to libxml2's SAX2 parser, shared with the benchmark
// whose floor must parse the same bytes the same way.
#pragma once

#include <libxml/parser.h>

#include <string_view>

namespace xmlsettings {

// Parses `bytes` with `handler`, whose callbacks get `user_data`; while the parse runs,
// *parser_slot (when not null) holds the parser, so a handler can stop it. The text is always
// read as UTF-8, nothing comes from the network, entities are not substituted, no external DTD
// is read, and libxml2's default limits on depth and text size stay. True when the parser found
// the document well-formed, was not stopped and did not run out of memory.
bool FeedSettingsParser(std::string_view bytes, const xmlSAXHandler& handler, void* user_data,
                        xmlParserCtxtPtr* parser_slot);

}  // namespace xmlsettings
