// Linux implementation of the event log: syslog(3).
#include <mutex>
#include <syslog.h>

#include "platform/system_reports.h"

namespace platform {
namespace {

// openlog, syslog and closelog of one record are not interleaved with another's.
std::mutex g_mutex;

int Priority(EventType type) {
  switch (type) {
    case EventType::kError: return LOG_ERR;
    case EventType::kWarning: return LOG_WARNING;
    case EventType::kInformation: return LOG_INFO;
    case EventType::kSuccess: return LOG_NOTICE;
  }
  return LOG_NOTICE;
}

}  // namespace

void WriteSystemEventLog(const EventRecord& record) {
  // One line: the identifier, then each string; line breaks inside a string are kept
  // visible as " | " so that a record never spans several log lines.
  std::string line = "event " + std::to_string(record.event_id);
  for (const std::string& s : record.strings) {
    line += " | ";
    for (char c : s) {
      if (c == '\n') line += " / ";
      else if (c != '\r') line += c;
    }
  }
  std::lock_guard lock(g_mutex);
  openlog("REZARUdudidiz", LOG_PID, LOG_USER);
  syslog(LOG_USER | Priority(record.type), "%s", line.c_str());
  closelog();
}

}  // namespace platform
