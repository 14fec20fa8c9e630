/*
 * Converts text between UTF-8 and UTF-16 and translates Windows error numbers to errno values and
 * back. Both directions of the error translation search the same pair table, but they are not
 * inverses: several Windows codes share one errno value. The two functions that read the thread's
 * last error must run straight after the failed call, before another system call replaces it.
 */
#include "platform/win32_util.h"

#include <cerrno>

#include "platform/result.h"

namespace platform::win32 {

std::wstring Widen(std::string_view utf8) {
  // The conversion call rejects a length of zero, so empty text is answered here. The explicit
  // length means that the input needs no terminator and none is counted in `n`.
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  // The first call only measures: one UTF-16 unit can take up to three bytes, so the sizes differ.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

namespace {

struct Pair {
  DWORD win32;
  int errno_value;
};
// The first pair of an errno value is the one Win32OfErrno answers with.
constexpr Pair kPairs[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},     {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},      {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_PATHNAME, ENOENT},       {ERROR_INVALID_NAME, ENOENT},
    {ERROR_ACCESS_DENIED, EACCES},      {ERROR_SHARING_VIOLATION, EACCES},
    {ERROR_LOCK_VIOLATION, EACCES},     {ERROR_WRITE_PROTECT, EACCES},
    {ERROR_ALREADY_EXISTS, EEXIST},     {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_DISK_FULL, ENOSPC},          {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},  {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE}, {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},   {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_FILE_TOO_LARGE, EFBIG},      {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP}, {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_NOT_SUPPORTED, ENOSYS},      {ERROR_BAD_EXE_FORMAT, ENOEXEC},
    {ERROR_INVALID_HANDLE, EBADF},      {ERROR_POSSIBLE_DEADLOCK, EDEADLK},
    {ERROR_ARITHMETIC_OVERFLOW, EOVERFLOW},
};
// errno values whose Windows code is not the first pair above.
constexpr Pair kOwnCodes[] = {{ERROR_DIRECTORY, EISDIR}, {ERROR_BAD_FORMAT, EINVAL}};

}  // namespace

int ErrnoOfWin32(DWORD code) {
  if (code == 0) return 0;
  for (const Pair& p : kPairs)
    if (p.win32 == code) return p.errno_value;
  return EIO;
}

DWORD Win32OfErrno(int code) {
  // Searched first so that these override the table below: EINVAL gives ERROR_BAD_FORMAT, not
  // ERROR_INVALID_PARAMETER.
  for (const Pair& p : kOwnCodes)
    if (p.errno_value == code) return p.win32;
  for (const Pair& p : kPairs)
    if (p.errno_value == code) return p.win32;
  return static_cast<DWORD>(code);
}

std::error_code LastWin32Error() { return ErrnoError(ErrnoOfWin32(::GetLastError())); }

std::error_code LastWin32PathError(std::wstring_view path) {
  // Saved first, since GetFileAttributesW below may overwrite it.
  const DWORD code = ::GetLastError();
  if (code == ERROR_PATH_NOT_FOUND) {
    // Walks up to the nearest ancestor that exists. For C:\a\f\x, where f is a file, the first
    // ancestor C:\a\f gives ENOTDIR; were f missing, the folder C:\a would end the walk and the
    // result would be ENOENT.
    for (std::wstring_view::size_type end = path.find_last_of(L"\\/");
         end != std::wstring_view::npos && end > 0; end = path.find_last_of(L"\\/", end - 1)) {
      const std::wstring ancestor(path.substr(0, end));
      const DWORD attributes = ::GetFileAttributesW(ancestor.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) continue;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ErrnoError(ENOTDIR);
      break;
    }
  }
  return ErrnoError(ErrnoOfWin32(code));
}

}  // namespace platform::win32
