// The application-data folders of the process, where settings files live. They are
// determined once, by the first settings store of the process, and never refreshed.
#pragma once

#include <string>

namespace xmlsettings {

struct SettingsFolders {
  // The per-user folder ($XDG_CONFIG_HOME, else $HOME/.config); empty when it cannot be
  // determined ($HOME unset too).
  std::u16string user_data;
  // The all-users folder (first absolute entry of $XDG_CONFIG_DIRS, else /etc/xdg); the per-user
  // folder when it cannot be determined.
  std::u16string common_data;
  // True on this system: the all-users file has the same name as the per-user one, with no
  // " Common" suffix (the two folders differ).
  bool new_system = true;
};

// The folders, determined on the first call in the process.
const SettingsFolders& ProcessSettingsFolders();

// Forgets the folders, so that the next call determines them again from the environment.
// For tests that point the environment at folders of their own.
void ResetSettingsFoldersForTesting();

}  // namespace xmlsettings
