#include "player/player_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace player {

void Log(LogLevel level, const std::string& raw_text) {
  media::LogToSystem(level, "KVPLAYERAPI", raw_text);
  const char* file = std::getenv("KV_PLAYER_LOG");
  if (file == nullptr || *file == '\0') return;
  // One write per line with O_APPEND, so lines of concurrent writers never interleave.
  int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  std::string line = std::string(media::LogLevelName(level)) + ": " + media::EscapeLogText(raw_text) + "\n";
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
}

}  // namespace player
