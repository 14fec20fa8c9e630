// The user's and the machine's well-known folders.
//
//   kUserAppData    $XDG_CONFIG_HOME when set and absolute, else $HOME/.config
//   kCommonAppData  the first absolute entry of $XDG_CONFIG_DIRS, else /etc/xdg
//   kDocuments      $XDG_DOCUMENTS_DIR when set and absolute, else XDG_DOCUMENTS_DIR of
//                   $XDG_CONFIG_HOME/user-dirs.dirs (as xdg-user-dir reads it), else $HOME/Documents
//   kUserData       $XDG_DATA_HOME when set and absolute, else $HOME/.local/share
//
// A folder that depends on $HOME cannot be determined when $HOME is unset or empty.
#pragma once

#include <optional>
#include <string>

namespace platform {

enum class ShellFolder { kUserAppData, kCommonAppData, kDocuments, kUserData };

// The folder as an absolute path without a trailing "/", or nullopt when it cannot be
// determined. Nothing is created.
std::optional<std::string> ShellFolderPath(ShellFolder folder);

// As ShellFolderPath, and creates the folder's last level when it is missing (a failure to
// create it is ignored: the path is still returned).
std::optional<std::string> ShellFolderPathCreated(ShellFolder folder);

}  // namespace platform
