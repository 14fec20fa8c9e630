// The results the recorder and KVAPI.dll give for each IKVAPI call.
#pragma once

#include <cstdint>

namespace kvrec {

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kUnreachable = 1;     // the recorder cannot be started or reached
inline constexpr int32_t kAlreadyInState = 3;  // recording already, or paused/running already
inline constexpr int32_t kBusy = 4;            // finishing or repairing a movie
inline constexpr int32_t kNotRecording = 5;
inline constexpr int32_t kNoSuchProcess = 6;   // a client process missing or of another user
inline constexpr int32_t kProcessUnreadable = 7;
// A start that failed for a reason the recorder logged (no display, the movie not writable,
// the disk full): E_FAIL, which KVCmd does not print, so the log line tells why.
inline constexpr int32_t kFailed = static_cast<int32_t>(0x80004005);
inline constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80070057);

}  // namespace kvrec
