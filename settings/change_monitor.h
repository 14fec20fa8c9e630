// Change monitoring of settings files: a watching store's tree receives the values that other
// processes write into its file.
//
// How it works. One watcher thread serves every watching store of the process. The first store
// constructed with monitoring on starts it; the destruction of the last one wakes it and joins
// it, and with it goes every descriptor it used: no thread and no descriptor of the monitor
// outlives the last watching store. Each registration (CHANGE_RECORD) watches the folder of its
// file, not the file itself, because a save replaces the file by rename; the records of one
// folder share one folder watch. When a file in a watched folder is written and closed, created
// or moved in, the watcher reads the version (platform::FileVersion: last-write time in
// nanoseconds, file identity and size) of every file watched in that folder. A file whose
// version differs from the recorded one, earlier or later, is read into a temporary store and
// merged into its owner's tree (merge.h), and the new version is recorded, also when the file
// could not be read or parsed: the reader reports that once, and the same content is not tried
// again until the file changes once more. A file whose version cannot be read (it is gone, or
// its folder cannot be searched) counts as unchanged and keeps the version last recorded. The
// owner is not called back: its next read simply returns the merged content.
//
// Limits and errors. There is no limit on the number of watches other than the system's limit
// of folder watches per user (fs.inotify.max_user_watches). A folder that cannot be watched
// (missing, not readable, that limit reached) keeps its records in the list without
// notifications; it is tried again whenever the watcher wakes up (a change in another watched
// folder) and whenever a store registers a file in it, and every file is re-checked when that
// succeeds. When the system's event queue overflows or a folder's watch is lost (the folder was
// deleted, moved or unmounted), the watcher re-checks every file and watches the folder again
// as soon as it can. The watcher never polls and never spins: it blocks without a time-out.
// A settings file that is a symbolic link is watched in the link's folder: a write that
// replaces the file it points to elsewhere is not seen. When the watcher
// cannot be started (no descriptors or threads left), watching stores work as stores without
// monitoring, and the next construction of a watching store tries again. If waiting itself
// fails, the watcher ends and merges nothing more until every watching store is gone.
//
// Threads and locks. Two process-wide recursive locks: the start/stop lock guards the user
// count and the thread; the watch-list lock guards the list, every record, and every merge.
// The start/stop lock may be taken before the watch-list lock, never while it is held. Every
// operation of a watching store takes the watch-list lock (TXMLSettings::LockTree), so a merge
// into its tree never overlaps the owner's own reads and writes. Hence: never construct or
// destroy a watching store while holding a store's LockTree.
//
// Contract with the store:
//   - a store constructed with monitoring on calls StartChangeMonitor; its destructor calls
//     StopChangeMonitor before it destroys its tree;
//   - a load drops the store's watch (RemoveWatch with its watched path) before reading, and
//     after a successful read calls AddWatch with the loaded path;
//   - a save to the watched path calls RemoveWatch before writing and AddWatch after, whether
//     the write succeeded or not, so the store's own write never reloads it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dir_watch.h"

namespace xmlsettings {

class TXMLSettings;

// One watch registration, owned by the watch list.
struct CHANGE_RECORD {
  // The watch of the file's folder; 0 while there is none (no watcher running).
  platform::DirectoryWatcher::FolderId Notification = 0;
  // Full path of the watched settings file, exactly as the store loaded it.
  std::u16string FilePath;
  // The file's version as last seen; empty when it could never be read.
  std::optional<platform::FileVersion> LastWrite;
  // The store into whose tree changes are merged (not owned).
  TXMLSettings* Owner = nullptr;
};

// Joins monitoring (the first user starts the watcher); returns the new user count.
int StartChangeMonitor();
// Removes every watch of `owner`, leaves monitoring (the last user wakes the watcher and waits
// for it to end) and returns the remaining user count. No merge into `owner` runs or starts
// after it returns.
int StopChangeMonitor(TXMLSettings* owner);
// Watches the file at `path` for `owner`, recording its current version; appended to the list,
// so records are merged in the order they were added.
void AddWatch(const std::u16string& path, TXMLSettings* owner);
// Drops the first watch of `owner` on exactly `path` (case-sensitive); nothing when none.
void RemoveWatch(const std::u16string& path, TXMLSettings* owner);
// Drops every watch of `owner`.
void RemoveOwnerWatches(TXMLSettings* owner);

// The version of the file at `path`, or none when it cannot be read.
std::optional<platform::FileVersion> GetLastWriteTime(const std::u16string& path);

// Reads the record's file into a temporary store (monitoring off) and merges it into the
// owner's tree (merge.h). A file that cannot be read merges nothing; one that cannot be parsed
// is reported by the reader and merges nothing. The caller holds the watch-list lock.
void MergeChangedFile(const CHANGE_RECORD& record);

// The watch-list lock; TXMLSettings::LockTree holds it for a watching store.
std::recursive_mutex& WatchListLock();

// ---- For tests and benchmarks ----

// Waits until the watcher has handled everything the system queued before the call (it wakes
// the watcher and waits for the whole pass that follows). False when no watcher runs or when
// `max_wait` ran out first.
bool SyncChangeMonitor(std::chrono::milliseconds max_wait);
// How many merges the watcher has run in this process (a merge that changed nothing counts).
uint64_t ChangeMonitorMergeCount();
// Waits until ChangeMonitorMergeCount() reaches `count`; false when `max_wait` ran out first.
bool WaitForChangeMonitorMerges(uint64_t count, std::chrono::milliseconds max_wait);
// Calls `observer` on the watcher thread after each merge, with the store merged into; an empty
// function stops the calls.
using MergeObserver = std::function<void(const TXMLSettings& owner)>;
void SetMergeObserverForTesting(MergeObserver observer);

}  // namespace xmlsettings
