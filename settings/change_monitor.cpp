// Change monitoring of settings files. Stand-in until the watcher is built: the user count is
// kept, watches are not.
#include "settings/change_monitor.h"

#include <mutex>

namespace xmlsettings {
namespace {

std::mutex g_mutex;
int g_users = 0;

}  // namespace

int StartChangeMonitor() {
  std::lock_guard lock(g_mutex);
  return ++g_users;
}

int StopChangeMonitor(TXMLSettings* owner) {
  RemoveOwnerWatches(owner);
  std::lock_guard lock(g_mutex);
  if (g_users > 0) --g_users;
  return g_users;
}

void AddWatch(const std::u16string& /*path*/, TXMLSettings* /*owner*/) {}

void RemoveWatch(const std::u16string& /*path*/, TXMLSettings* /*owner*/) {}

void RemoveOwnerWatches(TXMLSettings* /*owner*/) {}

}  // namespace xmlsettings
