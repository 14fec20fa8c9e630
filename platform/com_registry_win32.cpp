/*
 * Reads, writes and removes the registry keys that tell the system's COM which library serves a
 * class. The three operations build their key from the same CLSID prefix, so what one writes the
 * others find. Each opened key is closed before its result is judged, and failures come back as
 * nullopt or false without the system's error code.
 */
#include "platform/com_registry_win32.h"

#include "platform/win32_util.h"

namespace platform::win32 {
namespace {

// Under HKEY_CLASSES_ROOT, the merged view of the user's and the machine's classes: a key the
// user has is written there, any other in the machine's classes (what regsvr32 run by an
// administrator registers).
std::wstring ClassKey(const std::string& clsid) { return L"CLSID\\" + Widen(clsid); }

}  // namespace

std::string InprocServerKeyName(const std::string& clsid) {
  return "HKEY_CLASSES_ROOT\\CLSID\\" + clsid + "\\InprocServer32";
}

std::optional<std::string> ReadInprocServer(const std::string& clsid) {
  const std::wstring name = ClassKey(clsid) + L"\\InprocServer32";
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return std::nullopt;
  wchar_t value[1024] = {};
  // The array has 1024 zeroed units and the call may fill 1023 of them, so the last stays zero and
  // ends the string. A longer value makes the query fail, which gives nullopt.
  DWORD size = sizeof value - sizeof(wchar_t);  // room for the NUL a value may lack
  DWORD type = 0;
  const LSTATUS status =
      ::RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  ::RegCloseKey(key);
  // Other value types are not text and are refused. A REG_EXPAND_SZ value is returned with its
  // %NAME% parts unexpanded.
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  return Narrow(value);
}

bool WriteInprocServer(const std::string& clsid, const std::string& library_path) {
  HKEY key = nullptr;
  const std::wstring name = ClassKey(clsid) + L"\\InprocServer32";
  // Opens the key if it exists and otherwise creates it with its missing parents, so registering
  // again overwrites the values.
  if (::RegCreateKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
    return false;
  const std::wstring path = Widen(library_path);
  const std::wstring model = L"Apartment";
  // The size is in bytes and includes the terminator: a path of 10 units is stored as 22 bytes.
  // ThreadingModel is written only after the default value succeeded.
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
  const LSTATUS status = ::RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(clsid).c_str());
  // A key that was not there is the wanted end state, so it is no failure.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return false;
  ::RegDeleteKeyW(HKEY_CLASSES_ROOT, ClassKey(clsid).c_str());
  return true;
}

}  // namespace platform::win32
