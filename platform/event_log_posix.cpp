// Linux implementation of event_log.h: syslog(3).
#include "platform/event_log.h"

#include <syslog.h>

#include <mutex>

#include "platform/system_log.h"

namespace platform {
namespace {

std::mutex g_mutex;
EventLogSink g_sink;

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

void WriteEventLog(const EventRecord& record) {
  std::lock_guard lock(g_mutex);
  if (g_sink) {
    g_sink(record);
    return;
  }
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
  // KVCmd's own records carry its event source's name, whatever the program's name.
  openlog("REZARUdudidiz", LOG_PID, LOG_USER);
  WriteSystemLog(Priority(record.type), line);
  closelog();
}

void SetEventLogSinkForTesting(EventLogSink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

}  // namespace platform
