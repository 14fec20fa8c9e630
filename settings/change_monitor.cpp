// Change monitoring of settings files: the process-wide watcher, its registrations, and the
// merge of a changed file into its owner's tree.
#include "settings/change_monitor.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system_error.h"
#include "settings/merge.h"
#include "settings/report.h"
#include "settings/text_helpers.h"
#include "settings/xml_reader.h"
#include "settings/xml_settings.h"

namespace xmlsettings {
namespace {

using platform::DirectoryWatcher;
using platform::FileVersion;
using Clock = std::chrono::steady_clock;

// The process-wide monitor. Created on first use and never destroyed, so that a store destroyed
// during the process's exit still finds it.
struct MonitorState {
  // Guards the changes of `users`; taken before `watch_list_lock`, never after.
  std::recursive_mutex start_stop_lock;
  // Guards `thread`, `folders`, `watch_list`, every record, and the owners' trees during a merge.
  std::recursive_mutex watch_list_lock;

  // Live stores with monitoring on. The watcher reads it without a lock to see that it must end.
  std::atomic<int> users{0};
  std::thread thread;
  // The folder watches and the wake-up of the running watcher; null while none runs.
  std::unique_ptr<DirectoryWatcher> folders;
  std::list<std::unique_ptr<CHANGE_RECORD>> watch_list;
  uint64_t next_serial = 1;
  MergeObserver merge_observer;  // guarded by the watch-list lock
  // The stores' change callbacks; guarded by the watch-list lock.
  std::map<const TXMLSettings*, std::shared_ptr<const StoreChangeCallback>> callbacks;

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

// The folder that holds the file, its DirectoryPart. A file directly in a root ("/App.xml",
// "C:\App.xml") is in that root, so the separator after it stays.
std::string FolderOf(const std::u16string& path) {
  std::u16string folder = DirectoryPart(path);
  if (folder.size() == path.size()) return ".";  // a bare file name
  if (folder.empty() || folder.back() == u':') folder = path.substr(0, folder.size() + 1);
  return WideToUtf8(folder);
}

thread_local bool t_in_change_callback = false;

// Tells `owner`'s callback which values a merge changed. The caller holds the watch-list lock.
// What escapes the callback is dropped: the watcher must go on serving every store.
void CallChangeCallback(MonitorState& m, const TXMLSettings* owner,
                        const std::vector<std::u16string>& changed) {
  auto it = m.callbacks.find(owner);
  if (it == m.callbacks.end()) return;
  const std::shared_ptr<const StoreChangeCallback> callback = it->second;  // may be replaced inside
  t_in_change_callback = true;
  try {
    (*callback)(changed);
  } catch (...) {
  }
  t_in_change_callback = false;
}

CHANGE_RECORD* FindRecord(MonitorState& m, uint64_t serial) {
  for (auto& record : m.watch_list) {
    if (record->Serial == serial) return record.get();
  }
  return nullptr;
}

CHANGE_RECORD* FindRecord(MonitorState& m, const std::u16string& path, const TXMLSettings* owner) {
  for (auto& record : m.watch_list) {
    if (record->Owner == owner && record->FilePath == path) return record.get();
  }
  return nullptr;
}

// A settings file as the watcher reads it, before anything touches a tree.
struct FileRead {
  FileVersion version;                      // of what was read (or of what could not be)
  std::error_code error;                    // the file could not be read
  std::optional<ParsedSettingsFile> parsed;  // empty when it did not parse
};

FileRead ReadForMerge(const std::u16string& path, const FileVersion& seen_now) {
  FileRead read;
  read.version = seen_now;
  try {
    auto bytes = platform::ReadRegularFile(WideToUtf8(path), kMaxSettingsFileBytes, &read.version);
    if (!bytes) {
      read.error = bytes.error();
      return read;
    }
    read.parsed = ParseSettingsXml(bytes.value());
  } catch (const std::bad_alloc&) {
    read.error = std::make_error_code(std::errc::not_enough_memory);
  }
  return read;
}

// A report to make once the watch-list lock is released.
struct PendingReport {
  std::u16string path;
  std::error_code error;  // none: the file is malformed
};

void Report(const PendingReport& report) {
  if (!report.error) {
    ReportMessage(u"The XML configuration file " + report.path + u" has improper format", u"Error",
                  MB_ICONERROR);
    return;
  }
  platform::SetLastErrorCode(report.error.value());
  ReportMessage(SettingsFileErrorText(report.path, u"can not be open (ReadXMLSettingsFile)"), u"Error",
                MB_ICONERROR);
}

// The version of each file as a pass of the watcher first saw it. Every store on the same file
// compares against the same version within a pass: a file replaced while the pass goes on is
// merged into all of them in the next pass, in their order, never into a later store first.
using PassVersions = std::map<std::u16string, std::optional<FileVersion>>;

// Brings one record up to date with its file; true when it merged. Reads and parses without
// the watch-list lock, merges under it; a report goes to `reports`.
bool CheckRecord(MonitorState& m, uint64_t serial, PassVersions& versions,
                 std::vector<PendingReport>& reports) {
  // A save of the owner or a new record while the file was read: look again (a few times; the
  // next event brings it back anyway).
  for (int round = 0; round < 4; ++round) {
    std::u16string path;
    std::optional<FileVersion> last;
    {
      std::lock_guard lock(m.watch_list_lock);
      CHANGE_RECORD* record = FindRecord(m, serial);
      if (record == nullptr) return false;
      path = record->FilePath;
      last = record->LastWrite;
    }
    auto seen = versions.find(path);
    if (round > 0 || seen == versions.end()) {
      seen = versions.insert_or_assign(path, GetLastWriteTime(path)).first;
    }
    const std::optional<FileVersion> now = seen->second;
    if (!now || (last && *last == *now)) return false;

    FileRead read;
    bool unsettled_again = false;
    {
      std::lock_guard lock(m.watch_list_lock);
      CHANGE_RECORD* record = FindRecord(m, serial);
      if (record == nullptr) return false;
      // Known malformed and still the same: reported once it has stayed so for kSettleTime.
      if (record->Unsettled && *record->Unsettled == *now) {
        if (Clock::now() - record->UnsettledSince < kSettleTime) return false;
        unsettled_again = true;
      }
    }
    if (!unsettled_again) {
      read = ReadForMerge(path, *now);
      versions[path] = read.version;  // what was read is what the later stores get too
    }

    std::lock_guard lock(m.watch_list_lock);
    CHANGE_RECORD* record = FindRecord(m, serial);
    if (record == nullptr) return false;
    if (record->LastWrite != last) continue;
    if (unsettled_again) {
      if (!record->Unsettled || *record->Unsettled != *now) continue;
      record->LastWrite = record->Unsettled;
      record->Unsettled.reset();
      reports.push_back({path, {}});
      return false;
    }
    if (read.error) {
      if (read.error == std::errc::no_such_file_or_directory) return false;  // gone meanwhile
      record->LastWrite = read.version;
      record->Unsettled.reset();
      if (!SettingsReadFailureIsSilent(read.error.value())) reports.push_back({path, read.error});
      return false;
    }
    if (!read.parsed) {
      // Perhaps half of a file being rewritten in place: wait for it to settle.
      if (!record->Unsettled || *record->Unsettled != read.version) {
        record->Unsettled = read.version;
        record->UnsettledSince = Clock::now();
      }
      return false;
    }
    std::vector<std::u16string> changed;
    MergeReloadedTree(*read.parsed->configuration, *record->Owner->GetRoot(), &changed);
    record->LastWrite = read.version;
    record->Unsettled.reset();
    TXMLSettings* owner = record->Owner;
    if (m.merge_observer) m.merge_observer(*owner);
    if (!changed.empty()) CallChangeCallback(m, owner, changed);
    return true;
  }
  return false;
}

// The time until the earliest malformed version is due to be looked at again; -1 when none is
// pending. The caller holds the watch-list lock.
int SettleTimeoutMs(MonitorState& m) {
  std::optional<Clock::time_point> due;
  for (const auto& record : m.watch_list) {
    if (!record->Unsettled) continue;
    Clock::time_point at = record->UnsettledSince + kSettleTime;
    if (!due || at < *due) due = at;
  }
  if (!due) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left + 1, 0, kSettleTime.count() + 1));
}

// Checks the records of the folders that changed, every record after a rescan, and those whose
// malformed version is due, in the order they were added. Returns the number of merges.
uint64_t HandleEvents(MonitorState& m, const DirectoryWatcher::Events& events) {
  std::vector<uint64_t> affected;
  {
    std::lock_guard lock(m.watch_list_lock);
    const Clock::time_point now = Clock::now();
    for (auto& record : m.watch_list) {
      bool changed = events.rescan || std::find(events.changed.begin(), events.changed.end(),
                                                record->Notification) != events.changed.end();
      bool due = record->Unsettled && now - record->UnsettledSince >= kSettleTime;
      if (changed || due) affected.push_back(record->Serial);
    }
  }
  uint64_t merges = 0;
  std::vector<PendingReport> reports;
  PassVersions versions;
  for (uint64_t serial : affected) {
    if (CheckRecord(m, serial, versions, reports)) ++merges;
  }
  for (const PendingReport& report : reports) Report(report);
  return merges;
}

void WatcherMain(DirectoryWatcher* folders) {
  MonitorState& m = State();
  // Records added while no watcher ran were not watched: look at them once.
  uint64_t merges = HandleEvents(m, DirectoryWatcher::Events{{}, true, false});
  for (;;) {
    uint64_t syncs;
    int timeout_ms;
    {
      std::lock_guard lock(m.progress_mutex);
      syncs = m.syncs_requested;
    }
    {
      std::lock_guard lock(m.watch_list_lock);
      timeout_ms = SettleTimeoutMs(m);
    }
    auto events = folders->Wait(timeout_ms);
    if (m.users.load() == 0 || !events.ok()) break;
    merges += HandleEvents(m, events.value());
    bool settled;
    {
      std::lock_guard lock(m.watch_list_lock);
      settled = SettleTimeoutMs(m) < 0;
    }
    // Told only now that the watch-list lock is free, so that whoever waits can read at once.
    // A sync also waits for malformed versions to be reported or replaced.
    bool more_syncs;
    {
      std::lock_guard lock(m.progress_mutex);
      m.merges += std::exchange(merges, 0);
      if (settled) m.syncs_done = syncs;
      more_syncs = settled && m.syncs_requested > syncs;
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

// Starts the watcher with new folder watches for every record. Called under the watch-list
// lock while no watcher runs; on failure nothing is left behind.
void StartWatcher(MonitorState& m) {
  auto created = DirectoryWatcher::Create();
  if (!created.ok()) return;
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

bool InChangeCallback() { return t_in_change_callback; }

void SetChangeCallback(const TXMLSettings* owner, StoreChangeCallback callback) {
  MonitorState& m = State();
  std::lock_guard lock(m.watch_list_lock);
  if (callback) {
    m.callbacks[owner] = std::make_shared<const StoreChangeCallback>(std::move(callback));
  } else {
    m.callbacks.erase(owner);
  }
}

int StartChangeMonitor() {
  MonitorState& m = State();
  std::lock_guard lock(m.start_stop_lock);
  return ++m.users;
}

int StopChangeMonitor(TXMLSettings* owner) {
  MonitorState& m = State();
  std::lock_guard lock(m.start_stop_lock);
  RemoveOwnerWatches(owner);
  SetChangeCallback(owner, nullptr);
  int users = m.users.load();
  if (users > 0) m.users = --users;
  if (users > 0) return users;
  // The last user: no watch can be added any more (only watching stores add them), so the
  // thread can be joined without the watch-list lock, which it needs to finish its pass.
  std::thread watcher;
  {
    std::lock_guard list_lock(m.watch_list_lock);
    if (!m.thread.joinable()) return users;
    m.folders->Wake();
    watcher = std::move(m.thread);
  }
  watcher.join();
  std::lock_guard list_lock(m.watch_list_lock);
  for (auto& record : m.watch_list) record->Notification = 0;
  m.folders.reset();
  return users;
}

void AddWatch(const std::u16string& path, TXMLSettings* owner, std::optional<platform::FileVersion> seen) {
  MonitorState& m = State();
  std::lock_guard lock(m.watch_list_lock);
  // Also tries again when an earlier start failed.
  if (!m.thread.joinable() && m.users.load() > 0) StartWatcher(m);
  auto record = std::make_unique<CHANGE_RECORD>();
  record->FilePath = path;
  record->Owner = owner;
  record->Serial = m.next_serial++;
  // The folder is watched before the version is read, so no change after the reading is missed.
  if (m.folders) record->Notification = m.folders->AddFolder(FolderOf(path));
  record->LastWrite = seen ? seen : GetLastWriteTime(path);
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
  auto version = platform::ReadFileVersion(WideToUtf8(path));
  if (!version.ok()) return std::nullopt;
  return version.value();
}

void MergeUnseenVersion(const std::u16string& path, TXMLSettings* owner) {
  MonitorState& m = State();
  std::lock_guard lock(m.watch_list_lock);
  CHANGE_RECORD* record = FindRecord(m, path, owner);
  if (record == nullptr) return;
  std::optional<FileVersion> now = GetLastWriteTime(path);
  if (!now || (record->LastWrite && *record->LastWrite == *now)) return;
  FileRead read = ReadForMerge(path, *now);
  if (read.error || !read.parsed) return;  // the save replaces it; nothing to keep from it
  MergeReloadedTree(*read.parsed->configuration, *owner->GetRoot());
  record->LastWrite = read.version;
  record->Unsettled.reset();
}

void RecordOwnWrite(const std::u16string& path, TXMLSettings* owner, const platform::FileVersion& written) {
  MonitorState& m = State();
  std::lock_guard lock(m.watch_list_lock);
  if (CHANGE_RECORD* record = FindRecord(m, path, owner)) {
    record->LastWrite = written;
    record->Unsettled.reset();
  }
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
