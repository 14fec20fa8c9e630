// Linux implementation of dynamic_library.h: dlopen and dlsym.
#include "platform/dynamic_library.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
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

namespace {

// Nobody but the caller and root can change what this file or folder holds.
bool OwnedByCallerOrRoot(const struct stat& st) {
  return st.st_uid == ::geteuid() || st.st_uid == 0;
}

}  // namespace

DynamicLibrary DynamicLibrary::OpenTrusted(const std::string& path) {
  DynamicLibrary library;
  // The file that the path names in the end, links resolved: its own bits and its folder's
  // decide who could put other code there.
  char* resolved_c = ::realpath(path.c_str(), nullptr);
  if (resolved_c == nullptr) {
    library.error_ = path + ": " + std::strerror(errno);
    return library;
  }
  const std::string resolved(resolved_c);
  std::free(resolved_c);
  const std::string folder = resolved.substr(0, std::max<size_t>(resolved.rfind('/'), 1));

  struct stat file_st, folder_st;
  if (::stat(resolved.c_str(), &file_st) != 0 || !S_ISREG(file_st.st_mode)) {
    library.error_ = path + ": not a regular file";
    return library;
  }
  const bool file_safe = OwnedByCallerOrRoot(file_st) && (file_st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  // In a folder others may write, they could swap the file between this check and the load,
  // unless the sticky bit keeps them from renaming over or removing the caller's or root's file.
  const bool folder_safe =
      ::stat(folder.c_str(), &folder_st) == 0 && OwnedByCallerOrRoot(folder_st) &&
      ((folder_st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (folder_st.st_mode & S_ISVTX) != 0);
  if (!file_safe || !folder_safe) {
    library.error_ = path + ": writable by others or owned by another account";
    library.untrusted_ = true;
    return library;
  }
  // Loaded by its real name, so the library finds what lies beside it (dladdr).
  return Open(resolved);
}

DynamicLibrary::~DynamicLibrary() { Close(); }

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
    untrusted_ = other.untrusted_;
  }
  return *this;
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
