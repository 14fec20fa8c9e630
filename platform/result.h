// A value or an error code: how the platform layer reports failures.
#pragma once

#include <cerrno>
#include <system_error>
#include <utility>

namespace platform {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(std::error_code error) : error_(error) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return value_; }
  T& value() & { return value_; }
  T&& value() && { return std::move(value_); }
  std::error_code error() const { return error_; }

 private:
  T value_{};
  std::error_code error_;
};

// The category of the layer's error codes, which are errno values on every system: compared
// with std::errc as such, and with the system's text for the error as message(). That is
// std::system_category on POSIX systems; on Windows, where that category holds the system's
// own error numbers, a category of the layer's whose texts are SystemErrorText's.
const std::error_category& ErrnoCategory();

// The error code for an errno value.
inline std::error_code ErrnoError(int e) { return {e, ErrnoCategory()}; }
inline std::error_code LastErrno() { return ErrnoError(errno); }

}  // namespace platform
