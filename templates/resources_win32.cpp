// Windows implementation of resources.h: the resources of the running executable
// (FindResourceW, LoadResource, LockResource), compiled in from templates.rc by windres.
#include "templates/resources.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#undef FindResource  // the system's name for FindResourceW; resources.h has one of its own

namespace kvcmd {
namespace {

std::wstring Widen(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

}  // namespace

std::optional<std::string_view> FindResource(std::string_view type, std::string_view name) {
  HMODULE self = ::GetModuleHandleW(nullptr);
  HRSRC found = ::FindResourceW(self, Widen(name).c_str(), Widen(type).c_str());
  if (found == nullptr) return std::nullopt;
  HGLOBAL loaded = ::LoadResource(self, found);
  const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (bytes == nullptr) return std::nullopt;
  return std::string_view(static_cast<const char*>(bytes), ::SizeofResource(self, found));
}

}  // namespace kvcmd
