// Linux implementation of dir_watch.h: one inotify instance for every folder, an eventfd to
// wake the waiting thread, and poll without a time-out.
#include "platform/dir_watch.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// A file in the folder was written and closed, created, or moved in; the folder itself was
// deleted or moved. Partial writes (IN_MODIFY) are left out: the close that follows them
// reports the finished file once.
constexpr uint32_t kWatchMask =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Events that say a file in the folder changed.
constexpr uint32_t kFileChanged = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE;

}  // namespace

Result<std::unique_ptr<DirectoryWatcher>> DirectoryWatcher::Create() {
  int notify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify_fd < 0) return LastErrno();
  int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    std::error_code error = LastErrno();
    ::close(notify_fd);
    return error;
  }
  return std::unique_ptr<DirectoryWatcher>(new DirectoryWatcher(notify_fd, wake_fd));
}

DirectoryWatcher::DirectoryWatcher(int notify_fd, int wake_fd)
    : notify_fd_(notify_fd), wake_fd_(wake_fd) {}

DirectoryWatcher::~DirectoryWatcher() {
  // Closing the inotify descriptor ends every watch with it.
  ::close(notify_fd_);
  ::close(wake_fd_);
}

bool DirectoryWatcher::Arm(Folder& folder) {
  if (folder.watch >= 0) return true;
  int watch = ::inotify_add_watch(notify_fd_, folder.path.c_str(), kWatchMask);
  if (watch < 0) return false;
  folder.watch = watch;
  return true;
}

void DirectoryWatcher::EndWatch(int watch) {
  if (watch < 0) return;
  bool shared = std::any_of(folders_.begin(), folders_.end(),
                            [watch](const auto& entry) { return entry.second.watch == watch; });
  // The system answers with IN_IGNORED for this descriptor, which no folder holds any more.
  if (!shared) ::inotify_rm_watch(notify_fd_, watch);
}

void DirectoryWatcher::Wake() {
  uint64_t one = 1;
  // A full counter (after 2^64 - 2 wakes without a Wait) still leaves the descriptor readable.
  [[maybe_unused]] ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

Result<DirectoryWatcher::Events> DirectoryWatcher::Wait(int timeout_ms) {
  Events events;
  {
    std::lock_guard lock(mutex_);
    if (RearmAll()) events.rescan = true;
  }

  pollfd fds[2] = {{notify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  // With a folder just watched again the caller has to look at its files now: do not block.
  int timeout = events.rescan ? 0 : timeout_ms;
  int ready;
  do {
    ready = ::poll(fds, 2, timeout);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return LastErrno();

  if (fds[1].revents & POLLIN) {
    uint64_t count = 0;
    // Reading resets the counter; a concurrent Wake makes the next poll return again.
    if (::read(wake_fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
      events.woken = true;
    }
  }
  if (fds[1].revents & (POLLERR | POLLNVAL)) return ErrnoError(EBADF);
  if (fds[0].revents & (POLLERR | POLLNVAL)) return ErrnoError(EBADF);
  if (fds[0].revents & POLLIN) ReadNotifications(events);
  return events;
}

void DirectoryWatcher::ReadNotifications(Events& events) {
  alignas(inotify_event) char buffer[16 * 1024];
  std::vector<int> changed_watches;
  std::vector<int> lost_watches;
  for (;;) {
    ssize_t length = ::read(notify_fd_, buffer, sizeof buffer);
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) break;  // EAGAIN: everything pending has been read
    for (ssize_t offset = 0; offset < length;) {
      inotify_event event;
      std::memcpy(&event, buffer + offset, sizeof event);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      if (event.mask & IN_Q_OVERFLOW) {
        events.rescan = true;
      } else if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        lost_watches.push_back(event.wd);
      } else if (event.mask & kFileChanged) {
        changed_watches.push_back(event.wd);
      }
    }
  }

  std::lock_guard lock(mutex_);
  for (int watch : lost_watches) {
    bool ours = false;
    for (auto& [id, folder] : folders_) {
      if (folder.watch == watch) {
        ours = true;
        folder.watch = -1;
      }
    }
    if (!ours) continue;  // the answer to our own removal of a watch
    events.rescan = true;
    // A folder moved away keeps its watch under the new name: end it, so that the folder's
    // path is watched again below. Its IN_IGNORED then finds no folder.
    ::inotify_rm_watch(notify_fd_, watch);
  }
  if (!lost_watches.empty()) {
    std::erase_if(folders_, [](const auto& entry) {
      return entry.second.users == 0 && entry.second.watch < 0;  // idle, nothing left to keep
    });
    RearmAll();
  }

  for (const auto& [id, folder] : folders_) {
    if (folder.users > 0 && folder.watch >= 0 &&
        std::find(changed_watches.begin(), changed_watches.end(), folder.watch) !=
            changed_watches.end()) {
      events.changed.push_back(id);
    }
  }
}

}  // namespace platform
