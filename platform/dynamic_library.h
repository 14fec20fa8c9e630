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

  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  DynamicLibrary(DynamicLibrary&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

  bool IsOpen() const { return handle_ != nullptr; }
  // The loader's reason for the failed Open; empty after a successful one.
  const std::string& Error() const { return error_; }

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
};

}  // namespace platform
