// How the reader hands a settings file to libxml2's SAX2 parser, shared with the benchmark
// whose floor must parse the same bytes the same way.
#pragma once

#include <libxml/parser.h>

#include <cstddef>
#include <string_view>

namespace xmlsettings {

// The size of the pieces the parser is fed. One whole buffer would make libxml2 move the
// unparsed rest of it again and again; pieces of 16 KiB parse as fast as larger ones and keep
// the parser's own buffers small beside the tree of a small file.
inline constexpr std::size_t kFeedPieceSize = 16 * 1024;

// Parses `bytes` with `handler`, whose callbacks get `user_data`, feeding the parser pieces of
// kFeedPieceSize bytes; while the parse runs, *parser_slot (when not null) holds the parser, so
// a handler can stop it. The text is always read as UTF-8, whatever the document declares: a
// piece with an invalid UTF-8 sequence is fed with each such sequence replaced by U+FFFD (as
// Utf8ToWide replaces it), so no copy of the whole text is ever made. A code unit 0, which XML
// allows nowhere, fails the parse. Nothing comes from the network, entities are not
// substituted, no external DTD is read, and libxml2's default limits on depth and text size
// stay. True when the parser found the document well-formed, was not stopped and did not run
// out of memory.
bool FeedSettingsParser(std::string_view bytes, const xmlSAXHandler& handler, void* user_data,
                        xmlParserCtxtPtr* parser_slot);

}  // namespace xmlsettings
