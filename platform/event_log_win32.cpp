// Windows implementation of event_log.h: the source "REZARUdudidiz" on the local machine,
// registered for each record (RegisterEventSourceW), one ReportEventW, deregistered.
#include "platform/event_log.h"

#include <mutex>
#include <vector>

#include "platform/win32_util.h"

namespace platform {
namespace {

std::mutex g_mutex;
EventLogSink g_sink;

WORD TypeOf(EventType type) {
  switch (type) {
    case EventType::kError: return EVENTLOG_ERROR_TYPE;
    case EventType::kWarning: return EVENTLOG_WARNING_TYPE;
    case EventType::kInformation: return EVENTLOG_INFORMATION_TYPE;
    case EventType::kSuccess: return EVENTLOG_SUCCESS;
  }
  return EVENTLOG_SUCCESS;
}

}  // namespace

void WriteEventLog(const EventRecord& record) {
  {
    std::lock_guard lock(g_mutex);
    if (g_sink) {
      g_sink(record);
      return;
    }
  }
  HANDLE source = ::RegisterEventSourceW(nullptr, L"REZARUdudidiz");
  if (source == nullptr) return;  // nothing is logged; the message was shown already
  std::vector<std::wstring> wide;
  for (const std::string& s : record.strings) wide.push_back(win32::Widen(s));
  std::vector<LPCWSTR> strings;
  for (const std::wstring& s : wide) strings.push_back(s.c_str());
  ::ReportEventW(source, TypeOf(record.type), 0, record.event_id, nullptr,
                 static_cast<WORD>(strings.size()), 0, strings.data(), nullptr);
  ::DeregisterEventSource(source);
}

void SetEventLogSinkForTesting(EventLogSink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

}  // namespace platform
