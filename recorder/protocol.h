// The control protocol between KVAPI.dll (the client) and kvrecorder (the server), over a Unix
// stream socket: one request and one reply per connection. Every field is framed by its length,
// so a path passes byte for byte whatever it holds (tabs, newlines, quotes, non-UTF-8 bytes).
//
//   request: u32 body length | u8 command | fields: (u32 field length | field bytes)...
//   reply:   u32 body length (6) | i32 result | u8 recording | u8 paused
//
// Integers are little-endian. docs/recorder.md holds the table of commands and their fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvrec {

enum class Command : uint8_t {
  kStart = 1,   // fields: movie path, DISPLAY, XAUTHORITY[, configuration path (may be empty)[, PULSE_SERVER]]
  kStop = 2,    // waits until the movie is finished and flushed
  kPause = 3,
  kResume = 4,
  kStatus = 5,  // the reply's flags; never changes anything
  kExit = 6,    // finishes a recording first, then ends the recorder
};

// A request body above this size is refused: four paths cannot need more.
inline constexpr uint32_t kMaxBodyBytes = 64 * 1024;

struct Request {
  Command command = Command::kStatus;
  std::vector<std::string> fields;
};

struct Reply {
  int32_t result = 0;
  bool recording = false;
  bool paused = false;
};

// The whole frame (length included) of a request or a reply.
std::string EncodeRequest(const Request& request);
std::string EncodeReply(const Reply& reply);

// The body length a frame announces in its first four bytes; nullopt when fewer are given.
std::optional<uint32_t> FrameBodyLength(const std::string& bytes);
// Decodes a request body (the bytes after the length); nullopt when it is malformed: an unknown
// command, a field running past the end.
std::optional<Request> DecodeRequestBody(const std::string& body);
std::optional<Reply> DecodeReplyBody(const std::string& body);

}  // namespace kvrec
