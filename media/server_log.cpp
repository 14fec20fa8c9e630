/*
 * Builds one system log line from a level, a source and a message. The level is used twice, as the
 * system priority and as a word in the line, and the message is escaped before it is appended.
 */
#include "media/server_log.h"

#include <cstdio>

#include "platform/system_log.h"

namespace media {

const char* LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kError: return "error";
    case LogLevel::kWarning: return "warning";
    case LogLevel::kInfo: break;
  }
  // Info, and a value outside the enum, both end here.
  return "info";
}

std::string EscapeLogText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would compare as negative and be escaped; as
    // unsigned they pass through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7F) {
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      char hex[8];
      // An escape byte, 27, becomes the four characters \x1B.
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

void LogToSystem(LogLevel level, std::string_view source, std::string_view text) {
  platform::SystemLogPriority priority = platform::SystemLogPriority::kInfo;
  if (level == LogLevel::kError) priority = platform::SystemLogPriority::kError;
  if (level == LogLevel::kWarning) priority = platform::SystemLogPriority::kWarning;
  std::string line(source);
  line += ": ";
  line += LogLevelName(level);
  line += ": ";
  line += EscapeLogText(text);
  platform::WriteSystemLog(priority, line);
}

}  // namespace media
