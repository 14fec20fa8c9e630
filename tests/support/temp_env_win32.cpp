// Windows version of temp_env.h. The shell folders of Windows do not follow environment
// variables: SetUp points the user's and the machine's folders (the "User Shell Folders"
// and "Shell Folders" keys the system reads them from) at the test's folder, with the same
// layout as on Linux, and TearDown puts the old values back. Tests of the Windows build run
// one at a time, so no other test sees the change.
#include "support/temp_env.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <vector>

namespace fs = std::filesystem;

namespace testsupport {
namespace {

constexpr const wchar_t* kUserKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr const wchar_t* kUserKeyExpanded =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

struct Saved {
  HKEY root;
  std::wstring key, name;
  std::optional<std::wstring> value;
};
std::vector<Saved> g_saved;

std::optional<std::wstring> ReadValue(HKEY root, const std::wstring& key, const std::wstring& name) {
  wchar_t buffer[2048];
  DWORD size = sizeof buffer;
  if (::RegGetValueW(root, key.c_str(), name.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ |
                     RRF_NOEXPAND, nullptr, buffer, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buffer);
}

void WriteValue(HKEY root, const std::wstring& key, const std::wstring& name,
                const std::optional<std::wstring>& value) {
  HKEY handle = nullptr;
  if (::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS)
    return;
  if (value) {
    ::RegSetValueExW(handle, name.c_str(), 0, REG_EXPAND_SZ,
                     reinterpret_cast<const BYTE*>(value->c_str()),
                     static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
  } else {
    ::RegDeleteValueW(handle, name.c_str());
  }
  ::RegCloseKey(handle);
}

void Point(HKEY root, const std::wstring& key, const std::wstring& name, const std::string& path) {
  g_saved.push_back({root, key, name, ReadValue(root, key, name)});
  WriteValue(root, key, name, fs::path(path).make_preferred().wstring());
}

}  // namespace

void TempEnvTest::SetUp() {
  std::random_device random;
  fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
    fs::path candidate = base / ("kvtest-" + std::to_string(random() % 100000000));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) root_ = candidate.generic_string();
  }
  ASSERT_FALSE(root_.empty());
  fs::create_directories(ConfigHome());
  fs::create_directories(ConfigDirs());
  fs::create_directories(DataHome());
  for (const wchar_t* key : {kUserKey, kUserKeyExpanded}) {
    Point(HKEY_CURRENT_USER, key, L"AppData", ConfigHome());
    Point(HKEY_CURRENT_USER, key, L"Local AppData", DataHome());
    Point(HKEY_CURRENT_USER, key, L"Personal", Documents());
    Point(HKEY_LOCAL_MACHINE, key, L"Common AppData", ConfigDirs());
  }
  _putenv_s("HOME", Home().c_str());
  _putenv_s("XDG_CONFIG_HOME", ConfigHome().c_str());
  _putenv_s("XDG_CONFIG_DIRS", ConfigDirs().c_str());
  _putenv_s("XDG_DATA_HOME", DataHome().c_str());
  _putenv_s("XDG_DOCUMENTS_DIR", Documents().c_str());
  old_cwd_ = fs::current_path().string();
  fs::current_path(root_);
}

void TempEnvTest::TearDown() {
  for (auto it = g_saved.rbegin(); it != g_saved.rend(); ++it)
    WriteValue(it->root, it->key, it->name, it->value);
  g_saved.clear();
  std::error_code ec;
  fs::current_path(old_cwd_, ec);
  if (!HasFailure()) fs::remove_all(root_, ec);
  else std::fprintf(stderr, "kept test folder %s\n", root_.c_str());
}

void TempEnvTest::PointCommonDataFolder(const std::string& folder) {
  for (const wchar_t* key : {kUserKey, kUserKeyExpanded})
    Point(HKEY_LOCAL_MACHINE, key, L"Common AppData", folder);
}

std::string TempEnvTest::PathIn(const std::string& relative) const { return root_ + "/" + relative; }

}  // namespace testsupport
