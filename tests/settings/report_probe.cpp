// Reports one error the way the settings store does, with the system log caught and printed
// on standard output ("event <type> <id>" and one line per string). The message box is left
// as it is: on standard error, unless the program's name suppresses it.
#include <cstdio>

#include "platform/event_log.h"
#include "platform/system_error.h"
#include "settings/report.h"

int main() {
  platform::SetEventLogSinkForTesting([](const platform::EventRecord& record) {
    std::printf("event %d %u\n", static_cast<int>(record.type), record.event_id);
    for (const std::string& s : record.strings) std::printf("%s\n", s.c_str());
  });
  platform::SetLastErrorCode(2);
  xmlsettings::ReportMessage(u"probe text", u"Error", xmlsettings::MB_OK | xmlsettings::MB_ICONERROR);
  return 0;
}
