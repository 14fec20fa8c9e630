// The system log for administrators. Here: syslog(3) with the ident "REZARUdudidiz" and the
// facility LOG_USER; error LOG_ERR, warning LOG_WARNING, information LOG_INFO, success
// LOG_NOTICE. One record is one log line holding the event identifier and every string.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

enum class EventType { kSuccess, kError, kWarning, kInformation };

struct EventRecord {
  EventType type = EventType::kSuccess;
  uint32_t event_id = 0;
  std::vector<std::string> strings;
};

void WriteEventLog(const EventRecord& record);

// Tests may catch records instead of logging them; an empty function restores syslog.
using EventLogSink = std::function<void(const EventRecord&)>;
void SetEventLogSinkForTesting(EventLogSink sink);

}  // namespace platform
