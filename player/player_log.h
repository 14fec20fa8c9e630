// The player's log: every failure and every value it clamps or ignores is one line, written to
// syslog (facility LOG_USER, each line starting "KVPLAYERAPI: ") and, when the environment
// variable KV_PLAYER_LOG names a file, appended to that file as well. The server runs inside its
// caller's process, so it never calls openlog: the caller's own log identity stays as it was.
#pragma once

#include <string>

namespace player {

enum class LogLevel { kError, kWarning, kInfo };

void Log(LogLevel level, const std::string& text);

}  // namespace player
