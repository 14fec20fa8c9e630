// The system's own message box and log behind message_box.h and event_log.h, one
// implementation per system. message_box.cpp and event_log.cpp call them when no test has
// caught the reports.
#pragma once

#include <string>

#include "platform/event_log.h"

namespace platform {

void ShowSystemMessageBox(const std::string& text, const std::string& caption);
// "caption: text" as one line on standard error, in one write so that lines of several threads
// never mix: the message box of systems without one, and of unattended runs.
void WriteMessageToStandardError(const std::string& text, const std::string& caption);
void WriteSystemEventLog(const EventRecord& record);

}  // namespace platform
