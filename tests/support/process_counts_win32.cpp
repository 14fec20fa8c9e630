// Windows version of process_counts.h: the process's threads in a snapshot of the system's,
// and its handle count.
#include "support/process_counts.h"

#include <windows.h>
#include <tlhelp32.h>

namespace testsupport {

int ThreadCount() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = ::GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  ::CloseHandle(snapshot);
  return count;
}

// The cases that compare these counts are left out under Wine, whose own threads and handles
// move them (and whose GetProcessHandleCount gives 0); on Windows itself this is the count.
int OpenHandleCount() {
  DWORD count = 0;
  if (!::GetProcessHandleCount(::GetCurrentProcess(), &count)) return -1;
  return static_cast<int>(count);
}

}  // namespace testsupport
