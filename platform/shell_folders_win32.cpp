// Windows implementation of shell_folders.h: SHGetFolderPathW.
//   kUserAppData    CSIDL_APPDATA
//   kCommonAppData  CSIDL_COMMON_APPDATA
//   kDocuments      CSIDL_PERSONAL
//   kUserData       CSIDL_LOCAL_APPDATA (where the class registry of com.h does not live: the
//                   system registry holds it; kept for callers that store per-user data)
#include "platform/shell_folders.h"

#include <shlobj.h>

#include "platform/win32_util.h"

namespace platform {
namespace {

int CsidlOf(ShellFolder folder) {
  switch (folder) {
    case ShellFolder::kUserAppData: return CSIDL_APPDATA;
    case ShellFolder::kCommonAppData: return CSIDL_COMMON_APPDATA;
    case ShellFolder::kDocuments: return CSIDL_PERSONAL;
    case ShellFolder::kUserData: return CSIDL_LOCAL_APPDATA;
  }
  return CSIDL_APPDATA;
}

std::optional<std::string> FolderPath(ShellFolder folder, int flags) {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CsidlOf(folder) | flags, nullptr, SHGFP_TYPE_CURRENT,
                                path)) ||
      path[0] == L'\0')
    return std::nullopt;
  std::string result = win32::Narrow(path);
  while (result.size() > 3 && (result.back() == '\\' || result.back() == '/')) result.pop_back();
  return result;
}

}  // namespace

// CSIDL_FLAG_DONT_VERIFY: the path also when the folder does not exist (yet).
std::optional<std::string> ShellFolderPath(ShellFolder folder) {
  return FolderPath(folder, CSIDL_FLAG_DONT_VERIFY);
}

std::optional<std::string> ShellFolderPathCreated(ShellFolder folder) {
  auto path = FolderPath(folder, CSIDL_FLAG_DONT_VERIFY);
  if (path) ::CreateDirectoryW(win32::Widen(*path).c_str(), nullptr);  // only the last level
  return path;
}

}  // namespace platform
