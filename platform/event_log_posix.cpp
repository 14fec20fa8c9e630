// Linux implementation of event_log.h: syslog(3).
#include "platform/event_log.h"

#include <mutex>
#include <syslog.h>

namespace platform {
namespace {

std::mutex g_mutex;
EventLogSink g_sink;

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
  openlog("REZARUdudidiz", LOG_PID, LOG_USER);
  syslog(LOG_USER | Priority(record.type), "%s", line.c_str());
  closelog();
}

void SetEventLogSinkForTesting(EventLogSink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

}  // namespace platform
