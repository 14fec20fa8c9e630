/*
 * Converts between the UTF-8 strings callers use and the UTF-16 the system calls take, to find a
 * module's path and to write or delete a class's registry entry. Writing and removing build the
 * key name through the same helper, so a removal reaches what a write created.
 */
#include "standin_win32.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace standin::win32 {
namespace {

// Converts in two passes, the first only measuring. The length is passed explicitly, so the count
// has no terminator: the two bytes of "é" give n = 1. Empty input gives 0 and an empty result.
std::wstring Widen(const std::string& utf8) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(const std::wstring& utf16) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::wstring ClassKey(const std::string& clsid) {
  return L"CLSID\\" + Widen(clsid);
}

}  // namespace

std::string ModulePathOf(const void* address) {
  HMODULE module = nullptr;
  // The reference count stays unchanged, so the handle needs no FreeLibrary.
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
    return {};
  wchar_t path[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameW(module, path, MAX_PATH * 4);
  return n == 0 ? std::string() : Narrow(std::wstring(path, n));
}

bool WriteClassEntry(const std::string& clsid, const std::string& library_path) {
  HKEY key = nullptr;
  const std::wstring name = ClassKey(clsid) + L"\\InprocServer32";
  if (::RegCreateKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
    return false;
  const std::wstring path = Widen(library_path);
  const std::wstring model = L"Apartment";
  // Sizes are in bytes and include the terminator: "Apartment" is (9 + 1) * 2 = 20. If the path
  // fails, the model is not attempted, but the key is still closed.
  const bool ok =
      ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
      ::RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(model.c_str()),
                       static_cast<DWORD>((model.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  ::RegCloseKey(key);
  return ok;
}

bool RemoveClassEntry(const std::string& clsid) {
  const LSTATUS status = ::RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(clsid).c_str());
  // An entry already absent counts as removed, so repeating the call succeeds.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return false;
  ::RegDeleteKeyW(HKEY_CLASSES_ROOT, ClassKey(clsid).c_str());
  return true;
}

}  // namespace standin::win32
