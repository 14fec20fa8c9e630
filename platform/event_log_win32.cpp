// Windows implementation of the event log: the source "REZARUdudidiz" on the local machine,
// registered for each record (RegisterEventSourceW), one ReportEventW, deregistered.
#include <vector>

#include "platform/system_reports.h"
#include "platform/win32_util.h"

namespace platform {
namespace {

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

void WriteSystemEventLog(const EventRecord& record) {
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

}  // namespace platform
