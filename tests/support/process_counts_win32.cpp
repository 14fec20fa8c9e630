// Windows version of process_counts.h: the process's threads in a snapshot of the system's,
// and its handles in the system's list of them.
#include "support/process_counts.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <vector>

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

// The system's list of every process's handles (SystemHandleInformation): Wine gives no count
// through GetProcessHandleCount, but keeps this list.
int OpenHandleCount() {
  struct Entry {
    ULONG owner_pid;
    BYTE object_type;
    BYTE flags;
    USHORT handle;
    PVOID object;
    ULONG access;
  };
  struct List {
    ULONG count;
    Entry entries[1];
  };
  using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return -1;
  constexpr ULONG kSystemHandleInformation = 16;
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    ULONG needed = 0;
    const LONG status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == 0) break;
    if (buffer.size() >= (size_t{1} << 28)) return -1;
    buffer.resize(std::max<size_t>(buffer.size() * 2, needed));
  }
  const auto* list = reinterpret_cast<const List*>(buffer.data());
  const DWORD self = ::GetCurrentProcessId();
  int count = 0;
  for (ULONG i = 0; i < list->count; ++i) {
    if (list->entries[i].owner_pid == self) ++count;
  }
  return count;
}

}  // namespace testsupport
