// The process-wide application-data folders of the settings store.
#include "settings/settings_folders.h"

#include <mutex>
#include <optional>

#include "platform/shell_folders.h"
#include "settings/text_helpers.h"

namespace xmlsettings {
namespace {

std::mutex g_mutex;
std::optional<SettingsFolders> g_folders;

SettingsFolders DetermineFolders() {
  SettingsFolders folders;
  // The per-user folder is created when missing, as a fresh account may lack it; the writer
  // creates the maker's folder inside either folder.
  if (auto user = platform::ShellFolderPathCreated(platform::ShellFolder::kUserAppData)) {
    folders.user_data = Utf8ToWide(*user);
  }
  folders.common_data = folders.user_data;
  if (auto common = platform::ShellFolderPath(platform::ShellFolder::kCommonAppData);
      common && !common->empty()) {
    folders.common_data = Utf8ToWide(*common);
  }
  return folders;
}

}  // namespace

const SettingsFolders& ProcessSettingsFolders() {
  std::lock_guard lock(g_mutex);
  if (!g_folders) g_folders = DetermineFolders();
  return *g_folders;
}

void ResetSettingsFoldersForTesting() {
  std::lock_guard lock(g_mutex);
  g_folders.reset();
}

}  // namespace xmlsettings
