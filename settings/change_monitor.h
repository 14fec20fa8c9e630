// Change monitoring of settings files: a watching store's tree receives the values that other
// processes write into its file.
//
// Contract with the store:
//   - a store constructed with monitoring on calls StartChangeMonitor; its destructor calls
//     StopChangeMonitor before it destroys its tree;
//   - a load drops the store's watch (RemoveWatch with its watched path) before reading, and
//     after a successful read calls AddWatch with the loaded path;
//   - a save to the watched path calls RemoveWatch before writing and AddWatch after, whether
//     the write succeeded or not, so the store's own write never reloads it.
//
// Stand-in: the watcher is not built yet. These functions keep the user count and nothing else.
#pragma once

#include <string>

namespace xmlsettings {

class TXMLSettings;

// Joins monitoring (the first user starts the watcher); returns the new user count.
int StartChangeMonitor();
// Removes every watch of `owner`, leaves monitoring (the last user ends the watcher) and returns
// the remaining user count. No merge into `owner` runs or starts after it returns.
int StopChangeMonitor(TXMLSettings* owner);
// Watches the file at `path` for `owner`.
void AddWatch(const std::u16string& path, TXMLSettings* owner);
// Drops the first watch of `owner` on exactly `path`.
void RemoveWatch(const std::u16string& path, TXMLSettings* owner);
// Drops every watch of `owner`.
void RemoveOwnerWatches(TXMLSettings* owner);

}  // namespace xmlsettings
