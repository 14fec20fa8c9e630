// Failures a user needs to understand: one line in the system log (ident "kvrecorder",
// facility LOG_USER) and the same line, time-stamped, appended to the recorder's log file.
#pragma once

#include <string>

namespace kvrec {

enum class LogLevel { kError, kWarning, kInfo };

// Safe from any thread. `source` names the writer ("kvrecorder", "KVAPI").
void LogLine(LogLevel level, const std::string& source, const std::string& text);

}  // namespace kvrec
