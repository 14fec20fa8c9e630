// Folder change notifications: a watcher of folders into which files are written or moved.
// The version by which a watcher tells whether a file changed (FileVersion) is in files.h.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/result.h"

namespace platform {

// Watches folders for files that are written and closed, created, or moved in (a file saved by
// rename arrives as "moved in"; a partial write before the file is closed is not reported).
// Only the folder itself is watched, not its sub-folders.
//
// Threading: AddFolder, RemoveFolder, IsWatched and Wake may be called from any thread at any
// time; Wait is called from one thread at a time (the watching thread). Wait blocks without
// holding any lock until a change, a Wake, or the time-out it was given.
//
// Errors: a folder that cannot be watched (missing, not a folder, no permission, or the
// system's limit of watches per user, fs.inotify.max_user_watches, reached) keeps its id and
// is tried again at the start of every Wait; when that succeeds Wait returns at once with
// `rescan` set. A folder whose watch the system drops (the folder was deleted, moved away or
// its file system unmounted) is treated the same way, so nothing is lost silently and nothing
// spins: a folder that stays unwatchable costs one attempt per Wait, and Wait still blocks.
// Beyond that limit of the system there is no limit on the number of folders.
class DirectoryWatcher {
 public:
  using FolderId = uint64_t;

  // What one Wait saw.
  struct Events {
    std::vector<FolderId> changed;  // folders in which a file was written, created or moved in
    bool rescan = false;  // changes may have been missed (the event queue overflowed, or a
                          // folder's watch was lost or set up again): check every file
    bool woken = false;   // Wake was called
  };

  // A watcher with its own notification and wake descriptors, or the error that kept the
  // system from giving them (too many open files, the per-user limit of watchers).
  static Result<std::unique_ptr<DirectoryWatcher>> Create();
  ~DirectoryWatcher();  // closes both descriptors
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

  // Starts watching `folder` and returns its id. Adding a folder that is already added (the
  // same text) returns the same id and counts one more user; each AddFolder needs one
  // RemoveFolder. Never fails: see Errors above for a folder that cannot be watched now.
  FolderId AddFolder(const std::string& folder);
  // Drops one user of the folder. A folder without users is no longer reported; its watch is
  // kept for a while (for the last four such folders), so that adding it again costs no system
  // call, and ends with the oldest of them or with the watcher. An unknown id is ignored.
  void RemoveFolder(FolderId id);
  // True while the folder is added and its watch is set up.
  bool IsWatched(FolderId id) const;

  // Blocks until a watched folder changes or Wake is called, and reports everything pending.
  // With `timeout_ms` of 0 or more it returns after that long at the latest, with no events
  // (a caller that has something to look at again later); -1 waits without a time-out.
  // Fails only when the system refuses to wait or to read the notifications (a signal is
  // retried); the caller must then stop calling it, as the next call would fail at once.
  Result<Events> Wait(int timeout_ms = -1);
  // Makes the current or next Wait return with `woken` set. Safe from any thread.
  void Wake();

 private:
#if defined(_WIN32)
  // Windows: one change notification (FindFirstChangeNotificationW) per folder and an event
  // to wake the waiting thread, waited on together (WaitForMultipleObjects, so at most 63
  // folders are watched at once; further ones count as folders that cannot be watched now).
  // Notifications given up while another thread waits are closed by the next Wait.
  using Watch = void*;  // the change notification
  static constexpr Watch kNoWatch = nullptr;
#else
  using Watch = int;  // the system's watch descriptor
  static constexpr Watch kNoWatch = -1;
#endif
  struct Folder {
    std::string path;
    Watch watch = kNoWatch;  // kNoWatch while not watched
    int users = 0;           // 0: idle, kept only for its watch
  };

  // Sets up the watch of `folder` when it has none; true when it has one afterwards.
  bool Arm(Folder& folder);
  // Gives up a watch (on Linux unless an added folder still holds it: the same folder under
  // another name gives the same watch).
  void EndWatch(Watch watch);
  // Tries every folder in use without a watch again; true when one got its watch.
  bool RearmAll();
  // Ends the watches of the folders without users but the `keep` that became idle last.
  void EndIdleWatches(int keep);

#if defined(_WIN32)
  explicit DirectoryWatcher(void* wake_event);

  void* const wake_event_;
  std::vector<void*> retired_;  // ended notifications, closed by the waiting thread
#else
  DirectoryWatcher(int notify_fd, int wake_fd);
  void ReadNotifications(Events& events);

  const int notify_fd_;
  const int wake_fd_;
#endif
  mutable std::mutex mutex_;  // guards folders_ and next_id_
  std::vector<std::pair<FolderId, Folder>> folders_;
  FolderId next_id_ = 1;
};

}  // namespace platform
