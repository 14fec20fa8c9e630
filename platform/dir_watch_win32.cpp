// Windows implementation of dir_watch.h: FindFirstChangeNotificationW on each folder (files
// written, or created and renamed in), an auto-reset event for Wake, WaitForMultipleObjects.
#include "platform/dir_watch.h"

#include <algorithm>

#include "platform/win32_util.h"

namespace platform {
namespace {

// A file in the folder was written (last-write time), or created, renamed in or deleted (its
// name): a file saved by rename shows as a change of names.
constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_FILE_NAME;
// WaitForMultipleObjects takes 64 handles; one is the wake event.
constexpr size_t kMaxWatches = MAXIMUM_WAIT_OBJECTS - 1;

}  // namespace

Result<std::unique_ptr<DirectoryWatcher>> DirectoryWatcher::Create() {
  HANDLE wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (wake == nullptr) return win32::LastWin32Error();
  return std::unique_ptr<DirectoryWatcher>(new DirectoryWatcher(wake));
}

DirectoryWatcher::DirectoryWatcher(void* wake_event) : wake_event_(wake_event) {}

DirectoryWatcher::~DirectoryWatcher() {
  for (auto& [id, folder] : folders_)
    if (folder.watch != nullptr) ::FindCloseChangeNotification(folder.watch);
  for (void* watch : retired_) ::FindCloseChangeNotification(watch);
  ::CloseHandle(wake_event_);
}

bool DirectoryWatcher::Arm(Folder& folder) {
  if (folder.watch != nullptr) return true;
  const size_t watching = static_cast<size_t>(std::count_if(
      folders_.begin(), folders_.end(), [](const auto& e) { return e.second.watch != nullptr; }));
  if (watching + retired_.size() >= kMaxWatches) return false;
  HANDLE watch = ::FindFirstChangeNotificationW(win32::Widen(folder.path).c_str(), FALSE, kFilter);
  if (watch == INVALID_HANDLE_VALUE) return false;
  folder.watch = watch;
  return true;
}

void DirectoryWatcher::EndWatch(void* watch) {
  if (watch != nullptr) retired_.push_back(watch);
}

void DirectoryWatcher::Wake() { ::SetEvent(wake_event_); }

Result<DirectoryWatcher::Events> DirectoryWatcher::Wait(int timeout_ms) {
  Events events;
  std::vector<HANDLE> handles{wake_event_};
  {
    std::lock_guard lock(mutex_);
    // Only this thread waits on notifications: those given up can be closed now.
    for (void* watch : retired_) ::FindCloseChangeNotification(watch);
    retired_.clear();
    if (RearmAll()) events.rescan = true;
    for (const auto& [id, folder] : folders_)
      if (folder.watch != nullptr) handles.push_back(folder.watch);
  }
  const DWORD timeout = events.rescan ? 0 : timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
  const DWORD first = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                               FALSE, timeout);
  if (first == WAIT_FAILED) return win32::LastWin32Error();
  if (first == WAIT_TIMEOUT) return events;

  // Everything that is signalled now, not only the first.
  std::vector<HANDLE> signalled;
  for (size_t i = first - WAIT_OBJECT_0; i < handles.size(); ++i) {
    if (::WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0 || i == first - WAIT_OBJECT_0)
      signalled.push_back(handles[i]);
  }
  std::lock_guard lock(mutex_);
  for (HANDLE handle : signalled) {
    if (handle == wake_event_) {
      events.woken = true;
      continue;
    }
    for (auto& [id, folder] : folders_) {
      if (folder.watch != handle) continue;
      if (!::FindNextChangeNotification(handle)) {
        // The folder went away: watched again by path on the next Wait.
        EndWatch(folder.watch);
        folder.watch = nullptr;
        events.rescan = true;
      }
      if (folder.users > 0) events.changed.push_back(id);
    }
  }
  return events;
}

}  // namespace platform
