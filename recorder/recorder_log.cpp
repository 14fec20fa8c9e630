/*
 * Sends each line to the system log first, then appends it to the log file. The file is opened and
 * closed for every line, and a failure there drops only the file's copy, without telling the
 * caller.
 */
#include "recorder/recorder_log.h"

#include <unistd.h>

#include <ctime>
#include <mutex>

#include "platform/files.h"
#include "recorder/own_file.h"
#include "recorder/runtime_folder.h"

namespace kvrec {
namespace {

std::mutex g_log_mutex;

// The folders above the log, private to this user; those that exist stay as they are.
void MakeParents(const std::string& path) {
  // Starts past the root slash: "/a/b/log" makes "/a", then "/a/b".
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    (void)platform::MakeDirectory(path.substr(0, slash), platform::FileAccess::kOwnerOnly);
  }
}

}  // namespace

void LogLine(LogLevel level, const std::string& source, const std::string& text) {
  // Held across both outputs, so threads of this process leave their lines in the same order in
  // each.
  std::lock_guard<std::mutex> lock(g_log_mutex);
  media::LogToSystem(level, source, text);

  const std::string path = LogFilePath();
  if (path.empty()) return;
  MakeParents(path);
  const int fd = OpenOwnFile(path, Existing::kAppend, 0600).fd;
  if (fd < 0) return;
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  struct tm utc {};
  if (gmtime_r(&now, &utc) != nullptr) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  const std::string line = std::string(stamp) + " " + source + "[" + std::to_string(getpid()) + "] " +
                           media::LogLevelName(level) + ": " + text + "\n";
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

}  // namespace kvrec
