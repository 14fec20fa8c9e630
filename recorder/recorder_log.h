// The recorder's lines in the servers' log (media/server_log.h), and the same line, time-stamped,
// appended to the recorder's log file. KVAPI.dll writes here inside KVCmd's process too.
#pragma once

#include <string>

#include "media/server_log.h"

namespace kvrec {

using media::LogLevel;

// Safe from any thread. `source` names the writer ("kvrecorder", "KVAPI").
void LogLine(LogLevel level, const std::string& source, const std::string& text);

}  // namespace kvrec
