// The system's error codes and their texts.
#pragma once

#include <string>

namespace platform {

// The calling thread's last system error code (errno here).
int LastErrorCode();
void SetLastErrorCode(int code);

// The system's text for an error code, on one line (no CR or LF), at most 1023 characters;
// "No text message" when the system has no text for the code.
std::string SystemErrorText(int code);

}  // namespace platform
