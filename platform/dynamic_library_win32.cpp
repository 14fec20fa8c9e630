// Windows implementation of dynamic_library.h: LoadLibraryExW and GetProcAddress.
// OpenTrusted loads by the full path without an owner check: who may replace a library is
// decided by the access list of its folder, which the installer sets.
#include "platform/dynamic_library.h"

#include "platform/system_error.h"
#include "platform/win32_util.h"

namespace platform {

DynamicLibrary DynamicLibrary::Open(const std::string& path) {
  DynamicLibrary library;
  // The library's own folder is searched first for what it depends on.
  library.handle_ = ::LoadLibraryExW(win32::Widen(path).c_str(), nullptr,
                                     LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library.handle_ == nullptr) {
    library.error_ = path + ": " + SystemErrorText(win32::ErrnoOfWin32(::GetLastError()));
  }
  return library;
}

DynamicLibrary DynamicLibrary::OpenTrusted(const std::string& path) {
  wchar_t full[MAX_PATH];
  const DWORD n = ::GetFullPathNameW(win32::Widen(path).c_str(), MAX_PATH, full, nullptr);
  if (n == 0 || n >= MAX_PATH) return Open(path);
  return Open(win32::Narrow(std::wstring(full, n)));
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string LibraryPathOf(const void* address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
    return {};
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return win32::Narrow(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

void DynamicLibrary::Close() {
  if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(std::exchange(handle_, nullptr)));
}

}  // namespace platform
