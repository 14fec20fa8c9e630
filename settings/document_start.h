// Where a settings document starts in the bytes of its file: anything before the first "<?"
// is skipped (a byte-order mark or other junk before the declaration), but only when no markup
// comes before that "<?": a "<?" after markup is a processing instruction (or text inside a
// comment), not a declaration, and what precedes it is part of the document.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace xmlsettings {

// Where the document in `bytes` starts.
std::size_t DocumentStart(std::string_view bytes);

// Where the document starts, once the bytes seen so far tell: at the first "<?" that no markup
// precedes, or at the first byte when markup comes first. `scanned` (updated) is how far earlier
// calls found nothing that decides, so that bytes held across many parts are looked at once.
std::optional<std::size_t> DecidedStart(std::string_view bytes, std::size_t& scanned);

}  // namespace xmlsettings
