// The class registry of Windows, by the text form of a class id ("{8320BDC5-...}"), for
// com_win32.cpp, which cannot include the system's headers beside com.h. Windows only.
#pragma once

#include <optional>
#include <string>

namespace platform::win32 {

// "HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32".
std::string InprocServerKeyName(const std::string& clsid);
// The default value of that key; nullopt when there is none.
std::optional<std::string> ReadInprocServer(const std::string& clsid);
// Writes the entry (default value the library, ThreadingModel "Apartment").
bool WriteInprocServer(const std::string& clsid, const std::string& library_path);
// Removes the CLSID\{...} key with everything below it; true also when there was none.
bool RemoveInprocServer(const std::string& clsid);

}  // namespace platform::win32
