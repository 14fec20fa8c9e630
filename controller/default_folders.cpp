/*
 * Works out fallback folders from the user's shell folders, or from the executable's location when
 * those give no path.
 */
#include "controller/default_folders.h"

#include <optional>

#include "controller/ansi_path.h"
#include "platform/files.h"
#include "platform/shell_folders.h"

namespace kvcmd {
namespace {

// `folder` + "/" + `leaf`, or the program folder + `fallback_leaf` without a folder.
std::string FolderOrProgramFolder(const std::optional<std::string>& folder, const char* leaf,
                                  const char* fallback_leaf) {
  // An empty path counts as missing. ProgramFolder already ends in a separator, so the leaf is
  // appended directly; if it is "", the result is a relative path such as "Exports".
  if (!folder || folder->empty()) return ProgramFolder() + fallback_leaf;
  std::string path = *folder;
  // A folder that already ends in a separator, such as a root, does not get a second one.
  if (path.back() != platform::kPathSeparator) path += platform::kPathSeparator;
  return path + leaf;
}

}  // namespace

std::string ProgramFolder() {
  std::string exe = FromPlatformPath(platform::ExecutablePath());
  size_t slash = exe.find_last_of(platform::kPathSeparators);
  if (slash == std::string::npos) return "";
  // Keeps the separator itself: "/opt/kv/KVCmd" becomes "/opt/kv/".
  return exe.substr(0, slash + 1);
}

std::string DefaultExportFolder() {
  return FolderOrProgramFolder(
      FromPlatformPath(platform::ShellFolderPathCreated(platform::ShellFolder::kDocuments)),
                               "NW Kavrel Exports", "Exports");
}

std::string DefaultTempFolder() {
  return FolderOrProgramFolder(
      FromPlatformPath(platform::ShellFolderPathCreated(platform::ShellFolder::kUserAppData)),
      "Nortwick", "Temp");
}

}  // namespace kvcmd
