// The bookkeeping of dir_watch.h that does not depend on the system: folders and their users,
// the idle folders whose watches are kept, and watching again what lost its watch.
#include "platform/dir_watch.h"

#include <algorithm>

namespace platform {
namespace {

// Folders without users whose watches are kept, so that a store saving its file (which drops
// its watch and adds it again) or a store coming after another costs no system call.
constexpr int kMaxIdleFolders = 4;

}  // namespace

bool DirectoryWatcher::RearmAll() {
  bool armed = false;
  for (auto& [id, folder] : folders_) {
    if (folder.users > 0 && folder.watch == kNoWatch && Arm(folder)) armed = true;
  }
  return armed;
}

void DirectoryWatcher::EndIdleWatches(int keep) {
  auto is_idle = [](const auto& entry) { return entry.second.users == 0; };
  int idle = static_cast<int>(std::count_if(folders_.begin(), folders_.end(), is_idle));
  // The vector holds idle folders in the order they became idle: the oldest go first.
  for (auto it = folders_.begin(); idle > keep && it != folders_.end();) {
    if (it->second.users > 0) {
      ++it;
      continue;
    }
    Watch watch = it->second.watch;
    it = folders_.erase(it);
    EndWatch(watch);
    --idle;
  }
}

DirectoryWatcher::FolderId DirectoryWatcher::AddFolder(const std::string& folder) {
  std::lock_guard lock(mutex_);
  for (auto& [id, existing] : folders_) {
    if (existing.path == folder) {
      ++existing.users;
      Arm(existing);
      return id;
    }
  }
  FolderId id = next_id_++;
  folders_.push_back({id, Folder{folder, kNoWatch, 1}});
  Arm(folders_.back().second);
  return id;
}

void DirectoryWatcher::RemoveFolder(FolderId id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(folders_.begin(), folders_.end(),
                         [id](const auto& entry) { return entry.first == id; });
  if (it == folders_.end() || it->second.users == 0) return;
  if (--it->second.users > 0) return;
  // Idle now: kept with its watch at the end of the list, unless it has none to keep.
  auto entry = std::move(*it);
  folders_.erase(it);
  if (entry.second.watch == kNoWatch) return;
  folders_.push_back(std::move(entry));
  EndIdleWatches(kMaxIdleFolders);
}

bool DirectoryWatcher::IsWatched(FolderId id) const {
  std::lock_guard lock(mutex_);
  for (const auto& [folder_id, folder] : folders_) {
    if (folder_id == id) return folder.users > 0 && folder.watch != kNoWatch;
  }
  return false;
}

}  // namespace platform
