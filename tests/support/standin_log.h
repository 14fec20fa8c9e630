// What the stand-in servers write into their log, for tests that compare its lines.
#pragma once

#include <string>

namespace testsupport {

// A text (a path, a configuration name) as the stand-ins log it: in double quotes, with '"' and
// '\' escaped.
inline std::string StandinQuoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace testsupport
