// Helpers shared by the Windows implementations of the platform layer; not part of its interface.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

namespace platform::win32 {

// UTF-8 to UTF-16 and back; an invalid sequence becomes U+FFFD.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The errno value the layer reports for a Windows error code, and the Windows code for the
// errno values the layer reports (a value it does not know is returned as it is).
int ErrnoOfWin32(DWORD code);
DWORD Win32OfErrno(int code);
// GetLastError as the layer's error code.
std::error_code LastWin32Error();
// GetLastError of an operation on `path`, as POSIX would name it: a missing path whose nearest
// existing folder on the way is a file is ENOTDIR, not ENOENT.
std::error_code LastWin32PathError(std::wstring_view path);

// Closes a handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_;
};

}  // namespace platform::win32
