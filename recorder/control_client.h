// The client side of the control socket, used by KVAPI.dll: one request, one reply.
#pragma once

#include <optional>
#include <string>

#include "recorder/protocol.h"

namespace kvrec {

enum class CallStatus { kReplied, kNoRecorder, kFailed };

struct CallResult {
  CallStatus status = CallStatus::kFailed;
  Reply reply;
  std::string error;  // why, when not kReplied
};

// Sends `request` to the recorder listening at `socket_path` and waits up to `timeout_ms` for
// the reply. kNoRecorder when nobody listens there; kFailed, with nothing sent, when the
// process listening there runs as another user.
CallResult CallRecorder(const std::string& socket_path, const Request& request, int timeout_ms);

}  // namespace kvrec
