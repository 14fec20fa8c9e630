// The player's lines in the servers' log (media/server_log.h) under the name KVPLAYERAPI: every
// failure and every value it clamps or ignores is one line. When the environment variable
// KV_PLAYER_LOG names a file, each line ("<level>: <text>") is appended to it as well.
#pragma once

#include <string>

#include "media/server_log.h"

namespace player {

using media::LogLevel;

void Log(LogLevel level, const std::string& text);

}  // namespace player
