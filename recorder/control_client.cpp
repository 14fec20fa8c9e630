/*
 * Carries one request to the recorder over a Unix stream socket and collects the framed reply,
 * with a new connection for each call. The result starts out as kFailed, so most failures only
 * fill in the error text. The peer's user is checked between connecting and sending, and once the
 * socket is open each return closes it first.
 */
#include "recorder/control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kvrec {

CallResult CallRecorder(const std::string& socket_path, const Request& request, int timeout_ms) {
  CallResult result;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating null must fit too: with the 108 bytes Linux gives sun_path, 107 characters
  // pass and 108 are refused.
  if (socket_path.size() >= sizeof address.sun_path) {
    result.error = "the socket path " + socket_path + " is too long";
    return result;
  }
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    result.error = std::string("socket: ") + std::strerror(errno);
    return result;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    close(fd);
    // Either no socket file exists or nobody listens on the one that does.
    result.status = (error == ENOENT || error == ECONNREFUSED) ? CallStatus::kNoRecorder : CallStatus::kFailed;
    result.error = "cannot reach the recorder at " + socket_path + ": " + std::strerror(error);
    return result;
  }
  // The request names the user's movie, display and credentials: it goes only to a recorder of
  // the same user, whoever made the socket.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
    close(fd);
    result.error = "the control socket " + socket_path + " is served by another user (uid " +
                   std::to_string(peer.uid) + "); nothing was sent";
    return result;
  }
  const std::string frame = EncodeRequest(request);
  size_t sent = 0;
  while (sent < frame.size()) {
    // Without MSG_NOSIGNAL, a recorder that has gone would raise SIGPIPE, which by default ends
    // the calling process.
    const ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result.error = std::string("the recorder went away: ") + std::strerror(errno);
      close(fd);
      return result;
    }
    sent += static_cast<size_t>(n);
  }
  // One deadline spans all rounds of the loop, so interrupted polls and partial replies do not
  // extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string received;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.error = "the recorder did not answer in time";
      break;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[64];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result.error = "the recorder closed the connection without an answer";
      break;
    }
    received.append(buffer, static_cast<size_t>(n));
    const auto length = FrameBodyLength(received);
    // The reply may arrive in pieces: a length of 2 needs 6 bytes in all, so 5 received bytes mean
    // another round.
    if (length && received.size() >= 4 + static_cast<size_t>(*length)) {
      const auto reply = DecodeReplyBody(received.substr(4, *length));
      if (reply) {
        result.status = CallStatus::kReplied;
        result.reply = *reply;
      } else {
        result.error = "the recorder sent a malformed answer";
      }
      break;
    }
  }
  close(fd);
  return result;
}

}  // namespace kvrec
