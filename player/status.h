// The player's result codes, and a failure as a value: the code the interface returns and the
// reason the log gets.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace player {

// Codes of the player interface (0 is success).
inline constexpr int32_t kGenericError = 1;         // "Generic KVAPI error occured."
inline constexpr int32_t kCannotProcess = 103;      // "KVAPI was unable to process command."
inline constexpr int32_t kPlayerNotRunning = 104;   // "KVAPI: Player is not running."
inline constexpr int32_t kNotExecuting = 105;       // "KVAPI is not executing a command."
inline constexpr int32_t kNewerMovieFormat = 110;   // "The movie uses newer format."

// Success, or a code with the reason for the log.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(int32_t code, std::string reason) : code_(code), reason_(std::move(reason)) {}

  bool ok() const { return code_ == 0; }
  int32_t code() const { return code_; }
  const std::string& reason() const { return reason_; }

 private:
  int32_t code_ = 0;
  std::string reason_;
};

inline Status Fail(std::string reason) { return {kCannotProcess, std::move(reason)}; }

}  // namespace player
