// Linux implementation of the event log: syslog(3).
#include <mutex>
#include <syslog.h>

#include "platform/system_log.h"
#include "platform/system_reports.h"

namespace platform {
namespace {

// openlog, the record and closelog of one record are not interleaved with another's.
std::mutex g_mutex;

SystemLogPriority Priority(EventType type) {
  switch (type) {
    case EventType::kError: return SystemLogPriority::kError;
    case EventType::kWarning: return SystemLogPriority::kWarning;
    case EventType::kInformation: return SystemLogPriority::kInfo;
    case EventType::kSuccess: return SystemLogPriority::kNotice;
  }
  return SystemLogPriority::kNotice;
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
  // KVCmd's own records carry its event source's name, whatever the program's name.
  openlog("REZARUdudidiz", LOG_PID, LOG_USER);
  WriteSystemLog(Priority(record.type), line);
  closelog();
}

}  // namespace platform
