// Linux implementation of system_log.h.
#include "platform/system_log.h"

#include <syslog.h>

#include <string>

namespace platform {
namespace {

int Priority(SystemLogPriority priority) {
  switch (priority) {
    case SystemLogPriority::kError: return LOG_ERR;
    case SystemLogPriority::kWarning: return LOG_WARNING;
    case SystemLogPriority::kInfo: return LOG_INFO;
    case SystemLogPriority::kNotice: return LOG_NOTICE;
  }
  return LOG_NOTICE;
}

}  // namespace

void WriteSystemLog(SystemLogPriority priority, std::string_view line) {
  // syslog needs a NUL-terminated string, which a string_view does not promise.
  const std::string text(line);
  // The line is an argument to a fixed format, so a percent sign in it, as in "50% done", is
  // printed and not read as a conversion.
  syslog(LOG_USER | Priority(priority), "%s", text.c_str());
}

void NameSystemLog(const char* name) { openlog(name, LOG_PID, LOG_USER); }

}  // namespace platform
