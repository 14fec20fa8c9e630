// Change monitoring of settings files: the process-wide watcher, its registrations, and the
// merge of a changed file into its owner's tree.
#include "settings/change_monitor.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "settings/merge.h"
#include "settings/text_helpers.h"
#include "settings/xml_settings.h"

namespace xmlsettings {
namespace {

using platform::DirectoryWatcher;

// The process-wide monitor. Created on first use and never destroyed, so that a store destroyed
// during the process's exit still finds it.
struct MonitorState {
  // Guards `thread` and the changes of `users`; taken before `watch_list_lock`, never after.
  std::recursive_mutex start_stop_lock;
  // Guards `watch_list`, every record, `folders`, and the owners' trees during a merge.
  std::recursive_mutex watch_list_lock;

  // Live stores with monitoring on. The watcher reads it without a lock to see that it must end.
  std::atomic<int> users{0};
  std::thread thread;
  // The folder watches and the wake-up of the running watcher; null while none runs.
  std::unique_ptr<DirectoryWatcher> folders;
  std::list<std::unique_ptr<CHANGE_RECORD>> watch_list;
  MergeObserver merge_observer;  // guarded by the watch-list lock

  // What tests and benchmarks wait for.
  std::mutex progress_mutex;
  std::condition_variable progress;
  bool watcher_running = false;
  uint64_t syncs_requested = 0;
  uint64_t syncs_done = 0;
  std::atomic<uint64_t> merges{0};  // changed under progress_mutex, read without it
};

MonitorState& State() {
  static MonitorState* const state = new MonitorState;
  return *state;
}

// The folder that holds the file: the part before the last "/".
std::string FolderOf(const std::u16string& path) {
  std::string file = WideToAnsi(path);
  std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return file.substr(0, slash);
}

// Merges the record's file when its version changed; true when it did.
bool CheckRecord(MonitorState& m, CHANGE_RECORD& record) {
  std::optional<platform::FileVersion> now = GetLastWriteTime(record.FilePath);
  if (!now || (record.LastWrite && *record.LastWrite == *now)) return false;
  MergeChangedFile(record);
  record.LastWrite = now;
  if (m.merge_observer) m.merge_observer(*record.Owner);
  return true;
}

// Checks the records of the folders that changed, or every record after a rescan, in the order
// they were added, under the watch-list lock. Returns the number of merges.
uint64_t HandleEvents(MonitorState& m, const DirectoryWatcher::Events& events) {
  std::lock_guard lock(m.watch_list_lock);
  uint64_t merges = 0;
  for (auto& record : m.watch_list) {
    bool affected = events.rescan || std::find(events.changed.begin(), events.changed.end(),
                                               record->Notification) != events.changed.end();
    if (affected && CheckRecord(m, *record)) ++merges;
  }
  return merges;
}

void WatcherMain(DirectoryWatcher* folders) {
  MonitorState& m = State();
  // Records added while no watcher ran were not watched: look at them once.
  uint64_t merges = HandleEvents(m, DirectoryWatcher::Events{{}, true, false});
  for (;;) {
    uint64_t syncs;
    {
      std::lock_guard lock(m.progress_mutex);
      syncs = m.syncs_requested;
    }
    auto events = folders->Wait();
    if (m.users.load() == 0 || !events.ok()) break;
    merges += HandleEvents(m, events.value());
    // Told only now that the watch-list lock is free, so that whoever waits can read at once.
    bool more_syncs;
    {
      std::lock_guard lock(m.progress_mutex);
      m.merges += std::exchange(merges, 0);
      m.syncs_done = syncs;
      more_syncs = m.syncs_requested > syncs;
    }
    m.progress.notify_all();
    // A request made during this pass may have had its wake-up read by it: go round once more
    // without blocking, so that a pass starts after the request.
    if (more_syncs) folders->Wake();
  }
  {
    std::lock_guard lock(m.progress_mutex);
    m.merges += merges;
    m.watcher_running = false;
  }
  m.progress.notify_all();
}

// Starts the watcher with new folder watches for every record. Called under the start/stop lock
// while no watcher runs; on failure nothing is left behind.
void StartWatcher(MonitorState& m) {
  auto created = DirectoryWatcher::Create();
  if (!created.ok()) return;
  std::lock_guard lock(m.watch_list_lock);
  m.folders = std::move(created).value();
  for (auto& record : m.watch_list) {
    record->Notification = m.folders->AddFolder(FolderOf(record->FilePath));
  }
  {
    std::lock_guard progress(m.progress_mutex);
    m.watcher_running = true;
  }
  try {
    m.thread = std::thread(WatcherMain, m.folders.get());
  } catch (const std::system_error&) {
    for (auto& record : m.watch_list) record->Notification = 0;
    m.folders.reset();
    std::lock_guard progress(m.progress_mutex);
    m.watcher_running = false;
  }
}

}  // namespace

int StartChangeMonitor() {
  MonitorState& m = State();
  std::lock_guard lock(m.start_stop_lock);
  int users = ++m.users;
  // Also tries again when an earlier start failed.
  if (!m.thread.joinable()) StartWatcher(m);
  return users;
}

int StopChangeMonitor(TXMLSettings* owner) {
  MonitorState& m = State();
  std::lock_guard lock(m.start_stop_lock);
  RemoveOwnerWatches(owner);
  int users = m.users.load();
  if (users > 0) m.users = --users;
  if (users == 0 && m.thread.joinable()) {
    {
      std::lock_guard list_lock(m.watch_list_lock);
      m.folders->Wake();
    }
    m.thread.join();
    std::lock_guard list_lock(m.watch_list_lock);
    for (auto& record : m.watch_list) record->Notification = 0;
    m.folders.reset();
  }
  return users;
}

void AddWatch(const std::u16string& path, TXMLSettings* owner) {
  MonitorState& m = State();
  std::lock_guard lock(m.watch_list_lock);
  auto record = std::make_unique<CHANGE_RECORD>();
  record->FilePath = path;
  record->Owner = owner;
  // The folder is watched before the version is read, so no change after the reading is missed.
  if (m.folders) record->Notification = m.folders->AddFolder(FolderOf(path));
  record->LastWrite = GetLastWriteTime(path);
  m.watch_list.push_back(std::move(record));
}

void RemoveWatch(const std::u16string& path, TXMLSettings* owner) {
  MonitorState& m = State();
  std::lock_guard lock(m.watch_list_lock);
  auto it = std::find_if(m.watch_list.begin(), m.watch_list.end(), [&](const auto& record) {
    return record->Owner == owner && record->FilePath == path;
  });
  if (it == m.watch_list.end()) return;
  if (m.folders && (*it)->Notification != 0) m.folders->RemoveFolder((*it)->Notification);
  m.watch_list.erase(it);
}

void RemoveOwnerWatches(TXMLSettings* owner) {
  MonitorState& m = State();
  std::lock_guard lock(m.watch_list_lock);
  for (auto it = m.watch_list.begin(); it != m.watch_list.end();) {
    if ((*it)->Owner != owner) {
      ++it;
      continue;
    }
    if (m.folders && (*it)->Notification != 0) m.folders->RemoveFolder((*it)->Notification);
    it = m.watch_list.erase(it);
  }
}

std::optional<platform::FileVersion> GetLastWriteTime(const std::u16string& path) {
  auto version = platform::ReadFileVersion(WideToAnsi(path));
  if (!version.ok()) return std::nullopt;
  return version.value();
}

void MergeChangedFile(const CHANGE_RECORD& record) {
  TXMLSettings reloaded(false);
  if (!reloaded.LoadFromPath(record.FilePath)) return;
  MergeReloadedTree(*reloaded.GetRoot(), *record.Owner->GetRoot());
}

std::recursive_mutex& WatchListLock() { return State().watch_list_lock; }

bool SyncChangeMonitor(std::chrono::milliseconds max_wait) {
  MonitorState& m = State();
  uint64_t ticket;
  {
    std::lock_guard lock(m.watch_list_lock);
    if (!m.folders) return false;
    {
      std::lock_guard progress(m.progress_mutex);
      if (!m.watcher_running) return false;
      ticket = ++m.syncs_requested;
    }
    m.folders->Wake();
  }
  std::unique_lock progress(m.progress_mutex);
  m.progress.wait_for(progress, max_wait,
                      [&] { return m.syncs_done >= ticket || !m.watcher_running; });
  return m.syncs_done >= ticket;
}

uint64_t ChangeMonitorMergeCount() { return State().merges.load(); }

void SetMergeObserverForTesting(MergeObserver observer) {
  MonitorState& m = State();
  std::lock_guard lock(m.watch_list_lock);
  m.merge_observer = std::move(observer);
}

bool WaitForChangeMonitorMerges(uint64_t count, std::chrono::milliseconds max_wait) {
  MonitorState& m = State();
  std::unique_lock progress(m.progress_mutex);
  return m.progress.wait_for(progress, max_wait, [&] { return m.merges.load() >= count; });
}

}  // namespace xmlsettings
