#include "platform/com_registry_win32.h"

#include "platform/win32_util.h"

namespace platform::win32 {
namespace {

std::wstring ClassKey(const std::string& clsid) {
  return L"Software\\Classes\\CLSID\\" + Widen(clsid);
}

}  // namespace

std::string InprocServerKeyName(const std::string& clsid) {
  return "HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\" + clsid + "\\InprocServer32";
}

std::optional<std::string> ReadInprocServer(const std::string& clsid) {
  const std::wstring key = L"CLSID\\" + Widen(clsid) + L"\\InprocServer32";
  wchar_t value[1024];
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ,
                     nullptr, value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return Narrow(value);
}

bool WriteInprocServer(const std::string& clsid, const std::string& library_path) {
  HKEY key = nullptr;
  const std::wstring name = ClassKey(clsid) + L"\\InprocServer32";
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
    return false;
  const std::wstring path = Widen(library_path);
  const std::wstring model = L"Apartment";
  bool ok = ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))) ==
                ERROR_SUCCESS &&
            ::RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(model.c_str()),
                             static_cast<DWORD>((model.size() + 1) * sizeof(wchar_t))) ==
                ERROR_SUCCESS;
  ::RegCloseKey(key);
  return ok;
}

bool RemoveInprocServer(const std::string& clsid) {
  const LSTATUS status = ::RegDeleteTreeW(HKEY_CURRENT_USER, ClassKey(clsid).c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return false;
  ::RegDeleteKeyW(HKEY_CURRENT_USER, ClassKey(clsid).c_str());
  return true;
}

}  // namespace platform::win32
