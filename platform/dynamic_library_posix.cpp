// Linux implementation of dynamic_library.h: dlopen and dlsym.
#include "platform/dynamic_library.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    library.error_ = path + ": " + std::strerror(errno);
    return library;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    library.error_ = path + ": not a regular file";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
             (st.st_uid != ::geteuid() && st.st_uid != 0)) {
    library.error_ = path + ": writable by others or owned by another account";
    library.untrusted_ = true;
  } else {
    // The loader opens the descriptor's file, not whatever the path names by now.
    library = Open("/proc/self/fd/" + std::to_string(fd));
    if (library.IsOpen()) {
      library.fd_ = fd;
      return library;
    }
  }
  ::close(fd);
  return library;
}

DynamicLibrary::~DynamicLibrary() { Close(); }

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
    untrusted_ = other.untrusted_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return dlsym(handle_, name);
}

void DynamicLibrary::Close() {
  if (handle_ != nullptr) dlclose(std::exchange(handle_, nullptr));
  if (fd_ < 0) return;
  const std::string name = "/proc/self/fd/" + std::to_string(fd_);
  if (void* still_loaded = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
    // Another handle keeps the library; its name must keep pointing at it.
    dlclose(still_loaded);
    fd_ = -1;
    return;
  }
  ::close(std::exchange(fd_, -1));
}

}  // namespace platform
