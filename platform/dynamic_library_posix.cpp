// Linux implementation of dynamic_library.h: dlopen and dlsym.
#include "platform/dynamic_library.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/trusted_file.h"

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

DynamicLibrary DynamicLibrary::OpenTrusted(const std::string& path) {
  DynamicLibrary library;
  Result<TrustedFile> file = OpenTrustedFile(path);
  if (!file) {
    library.error_ = path + ": " + (file.error().value() == EPERM
                                        ? std::string("writable by others or owned by another account")
                                        : file.error().message());
    library.untrusted_ = file.error().value() == EPERM;
    return library;
  }
  // Loaded by its real name, so the library finds what lies beside it (dladdr). The folder's
  // check keeps others from swapping the file between the check and the load.
  ::close(file.value().fd);
  return Open(file.value().path);
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return dlsym(handle_, name);
}

std::string LibraryPathOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0') {
    return {};
  }
  std::string path = info.dli_fname;
  if (path[0] == '/') return path;
  char* cwd = ::getcwd(nullptr, 0);  // a relative name was opened against the current folder
  if (cwd == nullptr) return {};
  path = std::string(cwd) + "/" + path;
  std::free(cwd);
  return path;
}

void DynamicLibrary::Close() {
  if (handle_ != nullptr) dlclose(std::exchange(handle_, nullptr));
}

}  // namespace platform
