// Change monitoring of settings files: a watching store's tree receives the values that other
// processes write into its file.
//
// How it works. One watcher thread serves every watching store of the process. It is started
// when a store first watches a file (a watching store that never loads one starts nothing);
// the destruction of the last watching store wakes it and joins it, and with it goes every
// descriptor it used: no thread and no descriptor of the monitor outlives the last watching
// store. Each registration (CHANGE_RECORD) watches the folder of its file, not the file itself,
// because a save replaces the file by rename; the records of one folder share one folder watch.
// When a file in a watched folder is written and closed, created or moved in, the watcher
// reads the version (platform::FileVersion: last-write time in nanoseconds, file identity and
// size) of every file watched in that folder. A file whose version differs from the recorded
// one, earlier or later, is read and parsed WITHOUT the watch-list lock (so a slow or hostile
// file never stalls the stores), then merged into its owner's tree under the lock (merge.h),
// and the version that was read is recorded. The read is that of every settings file: without
// blocking, a regular file only, at most kMaxSettingsFileBytes. If the owner saved or the
// record changed while the file was read, the result is dropped and the file looked at again.
// A file whose version cannot be read (it is gone, or its folder cannot be searched) counts as
// unchanged and keeps the version last recorded. An owner that set a change callback is told
// the paths of the values a merge changed; any other owner's next read simply returns the
// merged content.
//
// Half-written files. A file that another process rewrites in place is malformed while it is
// being written. A version that does not parse is therefore not reported at once: the watcher
// looks at it again once it has stayed unchanged for kSettleTime (waiting with that time-out
// only while such a version is pending) and reports it then, once ("The XML configuration file
// <path> has improper format"); a complete version that follows in the meantime is merged and
// nothing is reported. A file that cannot be read at all (not a regular file, too large) is
// reported once per version, as Load reports it.
//
// Saves. A watching store's save of its watched file holds the watch-list lock throughout, and
// process-wide the folder's lock (platform::FolderLock): it first merges a version of the file
// that the watcher has not merged yet (MergeUnseenVersion), then writes, then records the
// version it wrote, taken from the file it wrote (RecordOwnWrite), not whatever lies at the path
// by then. So its own write is never merged back, and a version another process saves at any
// moment is either merged before the write or seen as a change after it: nothing is lost
// between two watching stores, at any delay between their saves.
//
// Limits and errors. There is no limit on the number of watches other than the system's limit
// of folder watches per user (fs.inotify.max_user_watches). A folder that cannot be watched
// (missing, not readable, that limit reached) keeps its records in the list without
// notifications; it is tried again whenever the watcher wakes up (a change in another watched
// folder) and whenever a store registers a file in it, and every file is re-checked when that
// succeeds. When the system's event queue overflows or a folder's watch is lost (the folder was
// deleted, moved or unmounted), the watcher re-checks every file and watches the folder again
// as soon as it can. The watcher never polls and never spins: it blocks without a time-out
// unless a malformed version waits to be reported. A settings file that is a symbolic link is
// watched in the link's folder: a write that replaces the file it points to elsewhere is not
// seen. When the watcher cannot be started (no descriptors or threads left), watching stores
// work as stores without monitoring, and the next watch of a file tries again. If waiting
// itself fails, the watcher ends and merges nothing more until every watching store is gone.
//
// Threads and locks. Two process-wide recursive locks: the start/stop lock guards the user
// count; the watch-list lock guards the list, every record, the thread and every merge. The
// start/stop lock may be taken before the watch-list lock, never while it is held. Every
// operation of a watching store takes the watch-list lock (TXMLSettings::LockTree), so a merge
// into its tree never overlaps the owner's own reads and writes. Hence: never construct or
// destroy a watching store while holding a store's LockTree.
//
// Contract with the store:
//   - a store constructed with monitoring on calls StartChangeMonitor; its destructor calls
//     StopChangeMonitor before it destroys its tree;
//   - a load drops the store's watch (RemoveWatch with its watched path) before reading, and
//     after a successful read calls AddWatch with the loaded path and the version it read;
//   - a save to the watched path holds the watch-list lock, calls MergeUnseenVersion before
//     writing and RecordOwnWrite with the written version after a successful write.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  // Tells this record from a later one that the allocator put at the same address.
  uint64_t Serial = 0;
  // A version that did not parse and has not been reported yet, and since when it was seen.
  std::optional<platform::FileVersion> Unsettled;
  std::chrono::steady_clock::time_point UnsettledSince;
};

// How long a malformed version must stay unchanged before it is reported.
inline constexpr std::chrono::milliseconds kSettleTime{200};

// Joins monitoring; returns the new user count. Starts nothing: the first AddWatch does.
int StartChangeMonitor();
// Removes every watch of `owner`, leaves monitoring (the last user wakes the watcher and waits
// for it to end) and returns the remaining user count. No merge into `owner` runs or starts
// after it returns.
int StopChangeMonitor(TXMLSettings* owner);
// Watches the file at `path` for `owner`, recording `seen` as the version already merged (the
// version read by the load; when none is given, the file's current version); appended to the
// list, so records are merged in the order they were added. Starts the watcher when none runs.
void AddWatch(const std::u16string& path, TXMLSettings* owner,
              std::optional<platform::FileVersion> seen = std::nullopt);
// Drops the first watch of `owner` on exactly `path` (case-sensitive); nothing when none.
void RemoveWatch(const std::u16string& path, TXMLSettings* owner);
// Drops every watch of `owner`.
void RemoveOwnerWatches(TXMLSettings* owner);

// The version of the file at `path`, or none when it cannot be read.
std::optional<platform::FileVersion> GetLastWriteTime(const std::u16string& path);

// For a save of `owner`'s watched file, under the watch-list lock: when the file holds a
// version that the watch has not merged, reads it and merges it into the owner's tree now,
// recording it as seen. Nothing when the file is unchanged, unreadable or malformed.
void MergeUnseenVersion(const std::u16string& path, TXMLSettings* owner);
// After `owner` saved its watched file, under the same hold of the watch-list lock: records
// `written` (the version of the file it wrote) as seen, so its own write is not merged back.
void RecordOwnWrite(const std::u16string& path, TXMLSettings* owner, const platform::FileVersion& written);

// The function a store's owner gives to be told which values a merge changed (their paths,
// "\A\B\Name"). The watcher calls it after the merge, under the watch-list lock, with
// InChangeCallback() true; an exception that leaves it is dropped.
using StoreChangeCallback = std::function<void(const std::vector<std::u16string>& changed)>;
// Sets `owner`'s callback, or drops it for an empty function; StopChangeMonitor drops it too.
void SetChangeCallback(const TXMLSettings* owner, StoreChangeCallback callback);
// True on the watcher thread while it runs a store's change callback.
bool InChangeCallback();

// The watch-list lock; TXMLSettings::LockTree holds it for a watching store.
std::recursive_mutex& WatchListLock();

// ---- For tests and benchmarks ----

// Waits until the watcher has handled everything the system queued before the call (it wakes
// the watcher and waits for the whole pass that follows, and for any malformed version pending
// to be reported or replaced). False when no watcher runs or when `max_wait` ran out first.
bool SyncChangeMonitor(std::chrono::milliseconds max_wait);
// How many merges the watcher has run in this process (a merge that changed nothing counts;
// a save's MergeUnseenVersion does not).
uint64_t ChangeMonitorMergeCount();
// Waits until ChangeMonitorMergeCount() reaches `count`; false when `max_wait` ran out first.
bool WaitForChangeMonitorMerges(uint64_t count, std::chrono::milliseconds max_wait);
// Calls `observer` on the watcher thread after each merge, with the store merged into; an empty
// function stops the calls.
using MergeObserver = std::function<void(const TXMLSettings& owner)>;
void SetMergeObserverForTesting(MergeObserver observer);

}  // namespace xmlsettings
