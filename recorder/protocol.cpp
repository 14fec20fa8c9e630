/*
 * Turns requests and replies into length-prefixed frames and back. The encoders return a whole
 * frame, while the decoders take only the body, so a reader first gets four bytes, asks
 * FrameBodyLength, then reads that many more. The size limit is not applied here.
 */
#include "recorder/protocol.h"

namespace kvrec {
namespace {

void PutU32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The caller must have checked that four bytes exist at `at`. Bytes 2C 01 00 00 are read from the
// last to the first and give 300.
uint32_t GetU32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

std::string WithLength(const std::string& body) {
  std::string frame;
  PutU32(frame, static_cast<uint32_t>(body.size()));
  return frame + body;
}

}  // namespace

std::string EncodeRequest(const Request& request) {
  std::string body(1, static_cast<char>(request.command));
  for (const std::string& field : request.fields) {
    PutU32(body, static_cast<uint32_t>(field.size()));
    body += field;
  }
  return WithLength(body);
}

std::string EncodeReply(const Reply& reply) {
  std::string body;
  PutU32(body, static_cast<uint32_t>(reply.result));
  body.push_back(reply.recording ? 1 : 0);
  body.push_back(reply.paused ? 1 : 0);
  return WithLength(body);
}

std::optional<uint32_t> FrameBodyLength(const std::string& bytes) {
  if (bytes.size() < 4) return std::nullopt;
  return GetU32(bytes, 0);
}

std::optional<Request> DecodeRequestBody(const std::string& body) {
  if (body.empty()) return std::nullopt;
  const auto command = static_cast<uint8_t>(body[0]);
  // Relies on the command codes having no gaps between kStart and kExit.
  if (command < static_cast<uint8_t>(Command::kStart) || command > static_cast<uint8_t>(Command::kExit)) {
    return std::nullopt;
  }
  Request request;
  request.command = static_cast<Command>(command);
  size_t at = 1;
  while (at < body.size()) {
    // `at` never passes the body's end, so the subtraction cannot wrap, whereas adding a huge
    // length to `at` might. With one field "abc" the body has 8 bytes and `at` goes 1, 5, 8.
    if (body.size() - at < 4) return std::nullopt;
    const uint32_t length = GetU32(body, at);
    at += 4;
    if (body.size() - at < length) return std::nullopt;
    request.fields.push_back(body.substr(at, length));
    at += length;
  }
  return request;
}

std::optional<Reply> DecodeReplyBody(const std::string& body) {
  // Four bytes of result and two flags, exactly.
  if (body.size() != 6) return std::nullopt;
  Reply reply;
  reply.result = static_cast<int32_t>(GetU32(body, 0));
  reply.recording = body[4] != 0;
  reply.paused = body[5] != 0;
  return reply;
}

}  // namespace kvrec
