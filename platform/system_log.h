// Lines in the system log (syslog(3), facility LOG_USER). Writing never changes the process's
// log identity: a library loaded into another program (the servers inside KVCmd) writes under
// that program's name; only a program's own main names its lines, once, at its start.
#pragma once

#include <string_view>

namespace platform {

enum class SystemLogPriority { kError, kWarning, kInfo, kNotice };

void WriteSystemLog(SystemLogPriority priority, std::string_view line);

// For a program's main: its lines carry `name` and the process id. `name` must live as long
// as the process.
void NameSystemLog(const char* name);

}  // namespace platform
