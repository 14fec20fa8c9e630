/*
 * Finds where a document begins behind leading junk, either in complete bytes or while they still
 * arrive; the first "<" that opens markup or "<?" decides.
 */
#include "settings/document_start.h"

namespace xmlsettings {
namespace {

// True when "<" followed by `next` opens markup: a tag, an end tag, a comment or declaration.
bool StartsMarkup(unsigned char next) {
  return next == '!' || next == '/' || next == '_' || next == ':' || next >= 0x80 || (next >= 'A' && next <= 'Z') ||
         (next >= 'a' && next <= 'z');
}

}  // namespace

std::size_t DocumentStart(std::string_view bytes) {
  const std::size_t question = bytes.find("<?");
  if (question == std::string_view::npos) return 0;
  // The walk ends at question at the latest, which is itself a "<". In "1 < 2 <?xml" a space
  // follows the first "<", so the result is 6.
  for (std::size_t lt = bytes.find('<'); lt < question; lt = bytes.find('<', lt + 1)) {
    const auto next = static_cast<unsigned char>(bytes[lt + 1]);  // lt + 1 <= question
    if (StartsMarkup(next)) return 0;
  }
  return question;
}

std::optional<std::size_t> DecidedStart(std::string_view bytes, std::size_t& scanned) {
  for (std::size_t lt = bytes.find('<', scanned); lt != std::string_view::npos; lt = bytes.find('<', lt + 1)) {
    if (lt + 1 == bytes.size()) {
      // The byte after this "<" has yet to arrive, so the next call looks at it again: "ab<"
      // leaves scanned at 2.
      scanned = lt;
      return std::nullopt;
    }
    const auto next = static_cast<unsigned char>(bytes[lt + 1]);
    if (next == '?') return lt;
    if (StartsMarkup(next)) return 0;
  }
  scanned = bytes.size();
  return std::nullopt;
}

}  // namespace xmlsettings
