// Windows implementation of com.h: the system's COM (ole32) and its class registry. The
// system's headers declare the same names as com.h, so this file declares the three calls
// it makes itself; the registry work is in com_registry_win32.cpp.
#include "platform/com.h"

#include "platform/com_registry_win32.h"

extern "C" {
__declspec(dllimport) HRESULT __stdcall CoInitialize(void* reserved);
__declspec(dllimport) void __stdcall CoUninitialize(void);
__declspec(dllimport) HRESULT __stdcall CoCreateInstance(const CLSID* clsid, void* outer,
                                                         DWORD context, const IID* iid,
                                                         void** out);
}

namespace platform {

HRESULT CoInitialize(void* reserved) {
  if (reserved != nullptr) return E_INVALIDARG;
  return ::CoInitialize(nullptr);
}

void CoUninitialize() { ::CoUninitialize(); }

HRESULT CoCreateInstance(const CLSID& clsid, void* outer, DWORD context, const IID& iid,
                         void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return ::CoCreateInstance(&clsid, outer, context, &iid, out);
}

std::optional<std::string> InprocServerEntryPath(const CLSID& clsid) {
  return win32::InprocServerKeyName(GuidToString(clsid));
}

std::optional<std::string> RegisteredInprocServer(const CLSID& clsid) {
  return win32::ReadInprocServer(GuidToString(clsid));
}

HRESULT RegisterInprocServer(const CLSID& clsid, const std::string& library_path) {
  const bool absolute = library_path.size() > 2 && library_path[1] == ':' &&
                        (library_path[2] == '\\' || library_path[2] == '/');
  const bool unc = library_path.rfind("\\\\", 0) == 0;
  if (!(absolute || unc) || library_path.find('\n') != std::string::npos) return E_INVALIDARG;
  return win32::WriteInprocServer(GuidToString(clsid), library_path) ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterInprocServer(const CLSID& clsid) {
  return win32::RemoveInprocServer(GuidToString(clsid)) ? S_OK : SELFREG_E_CLASS;
}

}  // namespace platform
