// Shared libraries loaded at run time.
#pragma once

#include <string>
#include <utility>

namespace platform {

// One loaded library. It is unloaded when the object goes, unless KeepLoaded was called.
class DynamicLibrary {
 public:
  // Loads the library at `path` with every symbol resolved at once and its symbols kept out
  // of the global scope. On failure the object is empty and Error() says why.
  static DynamicLibrary Open(const std::string& path);

  // Open for a library whose code runs on behalf of whoever loads it. The file the path names
  // (links resolved) must be a regular file owned by the caller (effective user) or by root
  // and writable by nobody else (no group or other write bit), in a folder owned by one of them
  // that nobody else may write, or that is sticky; otherwise nothing is loaded and Untrusted()
  // is true. Nobody else can then swap the file between the check and the load. It is loaded
  // by its resolved path, which is the name the library sees for itself.
  static DynamicLibrary OpenTrusted(const std::string& path);

  DynamicLibrary() = default;
  ~DynamicLibrary() { Close(); }
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  DynamicLibrary(DynamicLibrary&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)),
        error_(std::move(other.error_)),
        untrusted_(other.untrusted_) {}
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, nullptr);
      error_ = std::move(other.error_);
      untrusted_ = other.untrusted_;
    }
    return *this;
  }

  bool IsOpen() const { return handle_ != nullptr; }
  // The loader's reason for the failed Open; empty after a successful one.
  const std::string& Error() const { return error_; }
  // True when OpenTrusted refused the file for its owner or permissions.
  bool Untrusted() const { return untrusted_; }

  // The address of the symbol `name` in the library (or the libraries it depends on); null
  // when there is none or the library is not open.
  void* Symbol(const char* name) const;
  // Symbol as a function pointer of type `Fn`.
  template <class Fn>
  Fn Function(const char* name) const {
    return reinterpret_cast<Fn>(Symbol(name));
  }

  // Leaves the library loaded until the process ends, for code of it that may still run
  // (objects, threads); the object becomes empty.
  void KeepLoaded() { handle_ = nullptr; }

 private:
  void Close();

  void* handle_ = nullptr;
  std::string error_;
  bool untrusted_ = false;
};

// The absolute path of the loaded file (program or library) that holds `address`, by the name
// the loader knows it by; empty when no loaded file holds it.
std::string LibraryPathOf(const void* address);

}  // namespace platform
