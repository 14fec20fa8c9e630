// The tool's failure lines on standard output.
#pragma once

#include <ostream>
#include <string_view>

namespace regtool {

// Prints `what`, a space, `code` as lower-case hexadecimal without prefix (a negative number as
// its 32-bit two's complement) and a line feed: "get_item error 1a\n".
void PrintHexCode(std::ostream& out, std::string_view what, int code);

}  // namespace regtool
