/*
 * Formats failure lines through a local buffer, so the stream's own number base stays unchanged
 * for other output.
 */
#include "regtool/report.h"

#include <cstdint>
#include <cstdio>

namespace regtool {

void PrintHexCode(std::ostream& out, std::string_view what, int code) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(static_cast<std::uint32_t>(code)));
  out << what << ' ' << digits << '\n';
}

}  // namespace regtool
