// What event_log.h does on every system: a test's sink, or the system's log.
#include "platform/event_log.h"

#include <mutex>

#include "platform/system_reports.h"

namespace platform {
namespace {

std::mutex g_mutex;
EventLogSink g_sink;

}  // namespace

void WriteEventLog(const EventRecord& record) {
  {
    std::lock_guard lock(g_mutex);
    if (g_sink) {
      g_sink(record);
      return;
    }
  }
  WriteSystemEventLog(record);
}

void SetEventLogSinkForTesting(EventLogSink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

}  // namespace platform
