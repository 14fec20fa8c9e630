// How the reader hands a settings file to libxml2's SAX2 parser, shared with the benchmark
// whose floor must parse the same bytes the same way.
#pragma once

#include <libxml/parser.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace xmlsettings {

// The size of the pieces the parser is fed. One whole buffer would make libxml2 move the
// unparsed rest of it again and again; pieces of 4 KiB parse as fast as larger ones (no more
// instructions than 16 KiB) and keep the parser's own buffers small beside the tree of a small
// file, whose peak while loading they would otherwise raise by a third.
inline constexpr std::size_t kFeedPieceSize = 4 * 1024;

// Feeds a text that arrives in parts of any size (a file as it is read) to a push parser with
// `handler`, whose callbacks get `user_data`, in pieces of at most kFeedPieceSize bytes; while
// the parse runs, *parser_slot (when not null) holds the parser, so a handler can stop it. The
// text is always read as UTF-8, whatever the document declares: a UTF-8 byte-order mark at its
// start is dropped, and a piece with an invalid UTF-8 sequence is fed with each such sequence
// replaced by U+FFFD (as Utf8ToWide replaces it; a sequence cut by the end of a part is joined
// with the next part first), so no copy of the whole text is ever made. A code unit 0, which
// XML allows nowhere, fails the parse. Nothing comes from the network, entities are not
// substituted, no external DTD is read, and libxml2's default limits on depth and text size
// stay.
class SettingsParserFeed {
 public:
  SettingsParserFeed(const xmlSAXHandler& handler, void* user_data, xmlParserCtxtPtr* parser_slot);
  ~SettingsParserFeed();
  SettingsParserFeed(const SettingsParserFeed&) = delete;
  SettingsParserFeed& operator=(const SettingsParserFeed&) = delete;

  // The next part of the text; false once the parse has failed (later parts are ignored).
  bool Feed(std::string_view part);
  // Ends the text. True when the parser found the document well-formed, was not stopped and
  // did not run out of memory.
  bool Finish();

 private:
  void Parse(std::string_view bytes, bool last);

  xmlSAXHandler sax_;
  xmlParserCtxtPtr parser_ = nullptr;
  xmlParserCtxtPtr* parser_slot_;
  bool ok_ = true;
  bool started_ = false;  // the start was looked at for a byte-order mark
  std::string held_;      // the start while shorter than a mark, or a sequence cut at a part's end
  std::string joined_;    // what was held joined with the next part
  std::string repaired_;  // one piece, when it needs repair
};

// Parses `bytes` with a SettingsParserFeed; the result of its Finish.
bool FeedSettingsParser(std::string_view bytes, const xmlSAXHandler& handler, void* user_data,
                        xmlParserCtxtPtr* parser_slot);

}  // namespace xmlsettings
