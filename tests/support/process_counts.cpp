// Linux version of process_counts.h: the entries of /proc/self/task and /proc/self/fd.
#include "support/process_counts.h"

#include <dirent.h>

namespace testsupport {
namespace {

int CountEntries(const char* folder) {
  int count = 0;
  if (DIR* dir = opendir(folder)) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

}  // namespace

int ThreadCount() { return CountEntries("/proc/self/task"); }
int OpenHandleCount() { return CountEntries("/proc/self/fd"); }

}  // namespace testsupport
