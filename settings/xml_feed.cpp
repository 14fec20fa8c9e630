#include "settings/xml_feed.h"

#include <libxml/parserInternals.h>

#include <cstring>

#include "settings/text_helpers.h"

namespace xmlsettings {

SettingsParserFeed::SettingsParserFeed(const xmlSAXHandler& handler, void* user_data, xmlParserCtxtPtr* parser_slot)
    : sax_(handler), parser_slot_(parser_slot) {
  parser_ = xmlCreatePushParserCtxt(&sax_, user_data, nullptr, 0, nullptr);
  if (parser_ == nullptr) {
    ok_ = false;
    return;
  }
  if (parser_slot_ != nullptr) *parser_slot_ = parser_;
  xmlCtxtUseOptions(parser_, XML_PARSE_NONET | XML_PARSE_IGNORE_ENC | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // UTF-8 from the first byte: no guess from a byte-order mark of another encoding.
  xmlSwitchEncoding(parser_, XML_CHAR_ENCODING_UTF8);
}

SettingsParserFeed::~SettingsParserFeed() {
  if (parser_ == nullptr) return;
  if (parser_->myDoc != nullptr) {  // nothing builds one; freed should the parser make one
    xmlFreeDoc(parser_->myDoc);
    parser_->myDoc = nullptr;
  }
  if (parser_slot_ != nullptr) *parser_slot_ = nullptr;
  xmlFreeParserCtxt(parser_);
}

void SettingsParserFeed::Parse(std::string_view bytes, bool last) {
  // Pieces are at most kFeedPieceSize bytes before repair, at most three times that after.
  for (std::size_t at = 0; ok_ && (at < bytes.size() || (last && at == bytes.size()));) {
    const bool final_piece = last && bytes.size() - at <= kFeedPieceSize;
    const std::size_t end = final_piece || bytes.size() - at <= kFeedPieceSize
                                ? bytes.size()
                                : Utf8CutBefore(bytes, at + kFeedPieceSize);
    std::string_view piece = bytes.substr(at, end - at);
    at = end;
    if (std::memchr(piece.data(), '\0', piece.size()) != nullptr) {
      ok_ = false;  // the parser would take it for the end of the text
      return;
    }
    if (!IsValidUtf8(piece)) {
      repaired_.clear();
      AppendRepairedUtf8(piece, repaired_);
      piece = repaired_;
    }
    const int status = xmlParseChunk(parser_, piece.data(), static_cast<int>(piece.size()), final_piece ? 1 : 0);
    if (status != XML_ERR_OK || parser_->disableSAX != 0) ok_ = false;
    if (final_piece) return;
  }
}

namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The bytes a sequence with this first byte takes (1 for a byte that starts none).
std::size_t SequenceLength(char first) {
  const auto c = static_cast<unsigned char>(first);
  return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
}

// The length of a sequence at the end of `text` that is cut short there (0 when none is).
std::size_t CutShortTail(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const char c = text[text.size() - back];
    if (IsContinuation(c)) continue;
    return SequenceLength(c) > back ? back : 0;
  }
  return 0;
}

}  // namespace

bool SettingsParserFeed::Feed(std::string_view part) {
  if (!ok_ || part.empty()) return ok_;
  if (!started_) {
    if (held_.size() + part.size() < 3) {  // too short to tell a byte-order mark yet
      held_.append(part);
      return ok_;
    }
    started_ = true;
    if (!held_.empty()) {
      joined_.assign(held_);
      joined_.append(part);
      held_.clear();
      part = joined_;
    }
    // The byte-order mark of UTF-8 is no part of the text.
    if (part.substr(0, 3) == "\xEF\xBB\xBF") part.remove_prefix(3);
  } else if (!held_.empty()) {
    // The sequence the last part cut short takes its continuation bytes from this one.
    while (!part.empty() && held_.size() < SequenceLength(held_[0]) && IsContinuation(part[0])) {
      held_.push_back(part[0]);
      part.remove_prefix(1);
    }
    if (part.empty() && held_.size() < SequenceLength(held_[0])) return ok_;
    Parse(held_, false);
    held_.clear();
  }
  // A sequence cut short by the end of the part waits for the rest of it.
  const std::size_t tail = CutShortTail(part);
  Parse(part.substr(0, part.size() - tail), false);
  held_.assign(part.substr(part.size() - tail));
  return ok_;
}

bool SettingsParserFeed::Finish() {
  if (!ok_) return false;
  std::string_view rest = held_;
  if (!started_ && rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  started_ = true;
  Parse(rest, true);
  held_.clear();
  return ok_ && parser_->wellFormed != 0 && parser_->disableSAX == 0 && parser_->errNo != XML_ERR_NO_MEMORY;
}

bool FeedSettingsParser(std::string_view bytes, const xmlSAXHandler& handler, void* user_data,
                        xmlParserCtxtPtr* parser_slot) {
  SettingsParserFeed feed(handler, user_data, parser_slot);
  feed.Feed(bytes);
  return feed.Finish();
}

}  // namespace xmlsettings
