// The servers' log: each failure a user needs to understand, and each value a server clamps or
// ignores, is one line in the system log, "<source>: <level>: <text>". The servers run inside
// KVCmd's process (KVAPI.dll, KVPLAYERAPI.dll) as well as on their own (kvrecorder): the log
// never renames the process's lines, so KVCmd's own log identity stays as it was. Each server
// may keep a copy of its lines in a file of its own (recorder_log.h, player_log.h).
#pragma once

#include <string>
#include <string_view>

namespace media {

enum class LogLevel { kError, kWarning, kInfo };

// "error", "warning", "info".
const char* LogLevelName(LogLevel level);

// Control characters (a newline or an escape sequence in a file name) written as \n, \t, \r or
// \xHH, so that no name can end a line early or forge one.
std::string EscapeLogText(std::string_view text);

// One line in the system log; `source` names the writer ("kvrecorder", "KVAPI", "KVPLAYERAPI").
// Safe from any thread.
void LogToSystem(LogLevel level, std::string_view source, std::string_view text);

}  // namespace media
