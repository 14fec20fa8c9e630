// Linux implementation of shell_folders.h: the XDG base and user folders.
#include "platform/shell_folders.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace platform {
namespace {

// An empty variable counts as unset, so callers have only nullopt to test for.
std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// The size check keeps the root folder "/" from becoming an empty string.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// `rest` must begin with "/", as it is appended directly: HOME "/home/a/" and "/.config" give
// "/home/a/.config".
std::optional<std::string> HomeRelative(const char* rest) {
  auto home = Env("HOME");
  if (!home) return std::nullopt;
  return WithoutTrailingSlash(*home) + rest;
}

std::optional<std::string> UserAppData() {
  if (auto v = Env("XDG_CONFIG_HOME"); v && IsAbsolute(*v)) return WithoutTrailingSlash(*v);
  return HomeRelative("/.config");
}

// Relative entries are skipped: "etc:/opt/xdg/" passes over "etc", continues at index 4 and gives
// "/opt/xdg".
std::optional<std::string> CommonAppData() {
  if (auto dirs = Env("XDG_CONFIG_DIRS")) {
    size_t start = 0;
    while (start <= dirs->size()) {
      size_t end = dirs->find(':', start);
      if (end == std::string::npos) end = dirs->size();
      std::string entry = dirs->substr(start, end - start);
      if (IsAbsolute(entry)) return WithoutTrailingSlash(entry);
      start = end + 1;
    }
  }
  return std::string("/etc/xdg");
}

std::optional<std::string> UserData() {
  if (auto v = Env("XDG_DATA_HOME"); v && IsAbsolute(*v)) return WithoutTrailingSlash(*v);
  return HomeRelative("/.local/share");
}

// XDG_DOCUMENTS_DIR="$HOME/..." or an absolute path, as xdg-user-dir reads user-dirs.dirs.
std::optional<std::string> DocumentsFromUserDirs() {
  auto config = UserAppData();
  if (!config) return std::nullopt;
  std::ifstream in(*config + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  // Overwritten by each usable line, so the last one in the file wins. A file that cannot be
  // opened yields no lines and leaves this empty.
  std::optional<std::string> found;
  while (std::getline(in, line)) {
    size_t first = line.find_first_not_of(" \t");
    // The key must come first after any blanks, which also drops lines commented out with "#".
    if (first == std::string::npos || line.compare(first, key.size(), key) != 0) continue;
    std::string value = line.substr(first + key.size());
    if (value.size() >= 2 && value.front() == '"') {
      size_t close = value.find('"', 1);
      // Keeps what lies between the quotes: in "$HOME/Docs" the closing quote is at index 11, so
      // 10 characters are taken from index 1. Without a closing quote the rest of the line is
      // used.
      value = value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    if (value.rfind("$HOME", 0) == 0) {
      auto home = Env("HOME");
      if (!home) continue;
      // The 5 is the length of "$HOME"; with HOME "/home/a", "$HOME/Docs" becomes "/home/a/Docs".
      value = WithoutTrailingSlash(*home) + value.substr(5);
    }
    // A value that is still relative is ignored and leaves an earlier match in place.
    if (IsAbsolute(value)) found = WithoutTrailingSlash(value);
  }
  return found;
}

std::optional<std::string> Documents() {
  if (auto v = Env("XDG_DOCUMENTS_DIR"); v && IsAbsolute(*v)) return WithoutTrailingSlash(*v);
  if (auto v = DocumentsFromUserDirs()) return v;
  return HomeRelative("/Documents");
}

}  // namespace

std::optional<std::string> ShellFolderPath(ShellFolder folder) {
  switch (folder) {
    case ShellFolder::kUserAppData: return UserAppData();
    case ShellFolder::kCommonAppData: return CommonAppData();
    case ShellFolder::kDocuments: return Documents();
    case ShellFolder::kUserData: return UserData();
  }
  return std::nullopt;
}

std::optional<std::string> ShellFolderPathCreated(ShellFolder folder) {
  auto path = ShellFolderPath(folder);
  if (path) {
    // The machine-wide folder is made readable by other accounts, the user's own folders private
    // to the owner; the umask may remove further bits.
    mode_t mode = folder == ShellFolder::kCommonAppData ? 0755 : 0700;
    mkdir(path->c_str(), mode);  // only the last level; an existing folder is fine
  }
  return path;
}

}  // namespace platform
