// Windows implementation of system_error.h. The layer's error codes are errno values on every
// system (the store's checks and messages do not depend on the system); the text of a code is
// the system's text (FormatMessageW) of the Windows error it stands for.
#include "platform/system_error.h"

#include <cerrno>

#include "platform/result.h"
#include "platform/win32_util.h"

namespace platform {
namespace {

// std::system_category holds Windows error numbers here: its texts and its std::errc
// equivalents would be those of other errors. The layer's codes are errno values with the
// system's texts of the Windows errors they stand for.
class LayerErrnoCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "platform"; }
  std::string message(int code) const override { return SystemErrorText(code); }
  std::error_condition default_error_condition(int code) const noexcept override {
    return {code, std::generic_category()};
  }
};

}  // namespace

const std::error_category& ErrnoCategory() {
  static const LayerErrnoCategory category;
  return category;
}

int LastErrorCode() { return errno; }

void SetLastErrorCode(int code) {
  errno = code;
  ::SetLastError(win32::Win32OfErrno(code));
}

std::string SystemErrorText(int code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, win32::Win32OfErrno(code), LANG_USER_DEFAULT, reinterpret_cast<wchar_t*>(&buffer),
      0, nullptr);
  std::wstring text;
  if (n != 0 && buffer != nullptr) text.assign(buffer, n);
  if (buffer != nullptr) ::LocalFree(buffer);
  std::wstring clean;
  for (wchar_t c : text)
    if (c != L'\r' && c != L'\n') clean.push_back(c);
  if (clean.empty()) return "No text message";
  if (clean.size() > 1023) clean.resize(1023);
  return win32::Narrow(clean);
}

}  // namespace platform
