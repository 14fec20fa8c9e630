// The Windows pieces of the stand-ins, apart because the system's headers and com.h declare
// the same names. Class ids are given in their text form.
#pragma once

#include <string>

namespace standin::win32 {

// The file name of the module (this library) that holds `address`.
std::string ModulePathOf(const void* address);
// HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32 naming the library.
bool WriteClassEntry(const std::string& clsid, const std::string& library_path);
bool RemoveClassEntry(const std::string& clsid);

}  // namespace standin::win32
