// Linux implementation of system_error.h: errno and strerror.
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

#include "platform/result.h"

namespace platform {

// errno values are the system's own error numbers here.
const std::error_category& ErrnoCategory() { return std::system_category(); }

int LastErrorCode() { return errno; }

void SetLastErrorCode(int code) { errno = code; }

std::string SystemErrorText(int code) {
  char buffer[1024];
  // The GNU strerror_r returns a pointer to the text, which may or may not be `buffer`.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  std::string result = text != nullptr ? text : "";
  if (result.empty() || result.rfind("Unknown error", 0) == 0) return "No text message";
  std::string clean;
  for (char c : result)
    if (c != '\r' && c != '\n') clean.push_back(c);
  if (clean.size() > 1023) clean.resize(1023);
  return clean;
}

}  // namespace platform
