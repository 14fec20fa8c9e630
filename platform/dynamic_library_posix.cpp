// Linux implementation of dynamic_library.h: dlopen and dlsym.
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace platform {

DynamicLibrary DynamicLibrary::Open(const std::string& path) {
  DynamicLibrary library;
  dlerror();
  library.handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library.handle_ == nullptr) {
    const char* reason = dlerror();
    library.error_ = reason != nullptr ? reason : "cannot load " + path;
  }
  return library;
}

DynamicLibrary::~DynamicLibrary() { Close(); }

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return dlsym(handle_, name);
}

void DynamicLibrary::Close() {
  if (handle_ != nullptr) dlclose(std::exchange(handle_, nullptr));
}

}  // namespace platform
