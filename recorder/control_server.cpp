#include "recorder/control_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "recorder/movie_file.h"
#include "recorder/own_file.h"
#include "recorder/protocol.h"
#include "recorder/recorder_log.h"
#include "recorder/recording.h"
#include "recorder/result_codes.h"

namespace kvrec {
namespace {

constexpr char kSource[] = "kvrecorder";
// A connection that has not sent its whole request by then is dropped.
constexpr auto kRequestTimeout = std::chrono::seconds(10);
// How long a start may wait for the display: the X library's connection cannot be interrupted,
// so a display that does not answer is given up from here.
constexpr auto kStartTimeout = std::chrono::seconds(10);
// How long new connections wait when the recorder is out of descriptors.
constexpr auto kAcceptPause = std::chrono::milliseconds(250);

using Clock = std::chrono::steady_clock;

struct Client {
  int fd = -1;
  std::string received;
  Clock::time_point deadline;
  bool waiting = false;  // its stop is answered when the movie is complete
};

// A repair of a killed recording's movie, on a thread of its own.
class Repair {
 public:
  Repair(std::string path, int wake_fd) : path_(std::move(path)) {
    thread_ = std::thread([this, wake_fd] {
      error_ = RepairMovie(path_, &removed_);
      done_ = true;
      const uint64_t one = 1;
      (void)!write(wake_fd, &one, sizeof one);
    });
  }
  ~Repair() { thread_.join(); }
  bool Done() const { return done_; }
  // Read only after Done().
  const std::string& Error() const { return error_; }
  // Read only after Done(): the movie had no frame and is gone.
  bool Removed() const { return removed_; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string error_;
  bool removed_ = false;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

std::string ReadJournal(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return text;
  struct stat info {};
  char buffer[4096];
  ssize_t n;
  // A path, so a few kilobytes; anything but a regular file is no journal of ours.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == getuid()) {
    while (text.size() < kMaxBodyBytes && (n = read(fd, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return text;
}

// Writes `movie` as the whole content of the runtime file at `path`. Empty when written, else why not.
std::string WriteJournal(const std::string& path, const std::string& movie) {
  const OwnFile file = OpenOwnFile(path, Existing::kTruncate, 0600);
  if (file.fd < 0) return file.error;
  const bool ok = write(file.fd, movie.data(), movie.size()) == static_cast<ssize_t>(movie.size());
  const int error = errno;
  close(file.fd);
  return ok ? std::string() : std::strerror(error);
}

class Server {
 public:
  explicit Server(const ServerOptions& options) : options_(options) {}
  ~Server() {
    // A start given up may still wait for its display; the process ends without it.
    for (auto& stuck : abandoned_) {
      stuck->LetThreadGo();
      (void)stuck.release();
    }
    recording_.reset();
    repair_.reset();
    for (Client& c : clients_) close(c.fd);
    if (listen_fd_ >= 0) {
      close(listen_fd_);
      unlink(options_.paths.socket.c_str());
    }
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  std::string Listen() {
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return std::string("eventfd: ") + std::strerror(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& path = options_.paths.socket;
    if (path.size() >= sizeof address.sun_path) return "the socket path " + path + " is too long";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) return std::string("socket: ") + std::strerror(errno);
    unlink(path.c_str());  // a socket left by a killed recorder; the lock says none runs
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(listen_fd_, 16) != 0) {
      return "cannot listen on " + path + ": " + std::strerror(errno);
    }
    return {};
  }

  void Run() {
    last_activity_ = Clock::now();
    ended_movie_ = ReadJournal(options_.paths.ended);
    const std::string stale = ReadJournal(options_.paths.journal);
    if (!stale.empty()) {
      LogLine(LogLevel::kWarning, kSource, "repairing " + stale + ", left by a recorder that was stopped abruptly");
      repair_ = std::make_unique<Repair>(stale, wake_fd_);
    } else {
      unlink(options_.paths.journal.c_str());
    }
    while (!exit_now_) {
      const bool accepting = Clock::now() >= accept_paused_until_;
      std::vector<pollfd> fds{{listen_fd_, static_cast<short>(accepting ? POLLIN : 0), 0}, {wake_fd_, POLLIN, 0}};
      for (const Client& c : clients_) fds.push_back({c.fd, static_cast<short>(c.waiting ? 0 : POLLIN), 0});
      const int ready = poll(fds.data(), fds.size(), 500);
      if (ready < 0 && errno != EINTR) {
        LogLine(LogLevel::kError, kSource, std::string("poll: ") + std::strerror(errno));
        break;
      }
      if (fds[1].revents & POLLIN) {
        uint64_t count;
        (void)!read(wake_fd_, &count, sizeof count);
      }
      CheckWork();
      CheckStartTime();
      for (size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents != 0) ReadFrom(fds[i].fd, fds[i].revents);
      }
      if (fds[0].revents & POLLIN) Accept();
      DropStale();
      if (!exit_now_ && IsIdle() && Clock::now() - last_activity_ > std::chrono::seconds(options_.idle_seconds)) {
        break;
      }
    }
  }

 private:
  bool IsIdle() const { return !recording_ && !repair_ && clients_.empty(); }
  bool Busy() const { return repair_ != nullptr || (recording_ && stopping_); }

  void Accept() {
    for (;;) {
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)) {
        // Out of descriptors: the waiting connection would wake the loop again at once. It is
        // left in the queue, unwatched for a moment, until a descriptor is free again; the log
        // (a file too) is written then.
        accept_error_ = errno;
        accept_paused_until_ = Clock::now() + kAcceptPause;
        return;
      }
      if (fd < 0) return;
      if (accept_error_ != 0) {
        LogLine(LogLevel::kWarning, kSource,
                std::string("connections had to wait while the recorder was out of descriptors: ") +
                    std::strerror(accept_error_));
        accept_error_ = 0;
      }
      ucred peer{};
      socklen_t size = sizeof peer;
      if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
        close(fd);  // only the recorder's own user controls it
        continue;
      }
      clients_.push_back({fd, {}, Clock::now() + kRequestTimeout, false});
      last_activity_ = Clock::now();
    }
  }

  Client* Find(int fd) {
    for (Client& c : clients_) {
      if (c.fd == fd) return &c;
    }
    return nullptr;
  }

  void Remove(int fd) {
    for (size_t i = 0; i < clients_.size(); ++i) {
      if (clients_[i].fd == fd) {
        close(fd);
        clients_.erase(clients_.begin() + static_cast<long>(i));
        return;
      }
    }
  }

  void Answer(int fd, const Reply& reply) {
    const std::string frame = EncodeReply(reply);
    // Six bytes fit any socket buffer; a client that went away is simply gone.
    (void)!send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    Remove(fd);
  }

  Reply Flags(int32_t result) const {
    Reply reply;
    reply.result = result;
    reply.recording = recording_ != nullptr && !stopping_;
    reply.paused = reply.recording && recording_->Paused();
    return reply;
  }

  void DropStale() {
    const auto now = Clock::now();
    for (size_t i = clients_.size(); i-- > 0;) {
      if (!clients_[i].waiting && now > clients_[i].deadline) Remove(clients_[i].fd);
    }
  }

  void ReadFrom(int fd, short events) {
    Client* client = Find(fd);
    if (client == nullptr) return;
    char buffer[4096];
    bool ended = false;  // the client closed its side: what it sent is all there is
    for (;;) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        client->received.append(buffer, static_cast<size_t>(n));
        // Never more than one request: the rest waits in the socket until it is answered.
        if (client->received.size() > 4 + kMaxBodyBytes) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      ended = true;
      break;
    }
    (void)events;
    if (client->waiting) {  // its request is being carried out: only its going away matters
      if (ended) Remove(fd);
      return;
    }
    const auto length = FrameBodyLength(client->received);
    if (length && *length > kMaxBodyBytes) return Remove(fd);
    if (!length || client->received.size() < 4 + static_cast<size_t>(*length)) {
      if (ended) Remove(fd);  // gone before its request was whole: it died mid-request
      return;
    }
    // A whole request is answered and carried out even when its sender has closed its side.
    const auto request = DecodeRequestBody(client->received.substr(4, *length));
    if (!request) return Answer(fd, Flags(kInvalidArgument));
    last_activity_ = Clock::now();
    Handle(*client, *request);
  }

  void Handle(Client& client, const Request& request) {
    const int fd = client.fd;
    if (request.command == Command::kStatus) {
      return Answer(fd, Flags(Busy() ? kBusy : kOk));
    }
    if (Busy() || (recording_ && starting_)) {
      // A stop waits for the repair or the finish in progress; everything else is refused.
      if (request.command == Command::kStop && !starting_) {
        client.waiting = true;
        return;
      }
      return Answer(fd, Flags(kBusy));
    }
    switch (request.command) {
      case Command::kStart: return StartRecording(client, request);
      case Command::kStop:
        if (!recording_ && !ended_movie_.empty()) {
          // The recording ended by itself (or was repaired) since the last stop: still the
          // user's movie, complete on disk.
          const int32_t result = ended_result_;
          LogLine(LogLevel::kInfo, kSource, "stopped " + ended_movie_ + ", which had ended by itself");
          ForgetEnded();
          return Answer(fd, Flags(result));
        }
        if (!recording_) return Answer(fd, Flags(kNotRecording));
        stopping_ = true;
        client.waiting = true;
        recording_->RequestStop();
        return;
      case Command::kPause:
      case Command::kResume: {
        if (!recording_) return Answer(fd, Flags(kNotRecording));
        const bool pause = request.command == Command::kPause;
        if (recording_->Paused() == pause) return Answer(fd, Flags(kAlreadyInState));
        if (pause) recording_->Pause();
        else recording_->Resume();
        return Answer(fd, Flags(kOk));
      }
      case Command::kExit:
        exit_after_work_ = true;
        if (!recording_) {
          exit_now_ = true;
          return Answer(fd, Flags(kOk));
        }
        stopping_ = true;
        client.waiting = true;
        recording_->RequestStop();
        return;
      case Command::kStatus: break;
    }
  }

  void StartRecording(Client& client, const Request& request) {
    if (recording_) return Answer(client.fd, Flags(kAlreadyInState));
    if (!abandoned_.empty()) {
      // Its thread still waits in the X library, which reads the environment set below.
      LogLine(LogLevel::kError, kSource, "cannot start recording: the display of the last start still does not answer");
      return Answer(client.fd, Flags(kFailed));
    }
    if (request.fields.size() < 3 || request.fields[0].empty() || request.fields[0][0] != '/') {
      return Answer(client.fd, Flags(kInvalidArgument));
    }
    RecordingRequest what;
    what.movie_path = request.fields[0];
    what.screen.display = request.fields[1];
    if (request.fields.size() > 3) what.config_path = request.fields[3];
    if (request.fields.size() > 4) what.sound_server = request.fields[4];
    ForgetEnded();  // a new recording: the one that ended by itself is no longer waited for
    what.screen.use_shm = options_.use_shm;
    // Each start brings its caller's session. No other thread runs here (no recording, no
    // repair), so changing the environment that the X library reads is safe.
    if (request.fields[2].empty()) unsetenv("XAUTHORITY");
    else setenv("XAUTHORITY", request.fields[2].c_str(), 1);
    // A caller without PULSE_SERVER records from the user's own sound server, not from the one
    // an earlier caller left in this process's environment.
    if (request.fields.size() > 4 && request.fields[4].empty()) unsetenv("PULSE_SERVER");
    // The journal comes first: a recorder killed at any moment from here on leaves the movie
    // named for the next one, which repairs it or, when it holds no frame, removes it.
    const std::string journal_error = WriteJournal(options_.paths.journal, what.movie_path);
    if (!journal_error.empty()) {
      LogLine(LogLevel::kError, kSource, "cannot start recording: cannot write " + options_.paths.journal + ": " + journal_error);
      return Answer(client.fd, Flags(kFailed));
    }
    const int wake = wake_fd_;
    recording_ = std::make_unique<Recording>(what, [wake] {
      const uint64_t one = 1;
      (void)!write(wake, &one, sizeof one);
    });
    movie_ = what.movie_path;
    starting_ = true;
    stopping_ = false;
    client.waiting = true;
    start_client_ = client.fd;
    start_deadline_ = Clock::now() + kStartTimeout;
    display_ = what.screen.display;
    recording_->Start();
  }

  // A start whose display has not answered in time fails now; its recording is given up and
  // ends without a movie whenever the display answers.
  void CheckStartTime() {
    if (!recording_ || !starting_ || Clock::now() < start_deadline_) return;
    LogLine(LogLevel::kError, kSource,
            "cannot start recording: the X display " + display_ + " did not answer within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kStartTimeout).count()) + " s");
    recording_->GiveUp();
    abandoned_.push_back(std::move(recording_));
    starting_ = false;
    unlink(options_.paths.journal.c_str());
    last_activity_ = Clock::now();
    AnswerClient(start_client_, kFailed);
  }

  // Looks at the recording and the repair after a wake-up, and answers who waits for them.
  void CheckWork() {
    for (size_t i = abandoned_.size(); i-- > 0;) {
      if (abandoned_[i]->GetPhase() == Recording::Phase::kEnded) abandoned_.erase(abandoned_.begin() + static_cast<long>(i));
    }
    if (repair_ && repair_->Done()) {
      if (!repair_->Error().empty()) LogLine(LogLevel::kError, kSource, repair_->Error());
      else if (repair_->Removed()) LogLine(LogLevel::kWarning, kSource, "removed " + repair_->Path() + ": it held no frame");
      else LogLine(LogLevel::kInfo, kSource, "repaired " + repair_->Path());
      // No movie left: nothing to stop.
      const int32_t result = repair_->Removed() ? kNotRecording : repair_->Error().empty() ? kOk : kFailed;
      const std::string movie = repair_->Path();
      repair_.reset();
      unlink(options_.paths.journal.c_str());
      last_activity_ = Clock::now();
      if (!AnswerWaiting(result) && result != kNotRecording) RememberEnded(movie, result);
      if (exit_after_work_) exit_now_ = true;
    }
    if (!recording_) return;
    const Recording::Phase phase = recording_->GetPhase();
    if (starting_ && phase != Recording::Phase::kStarting) {
      starting_ = false;
      // One that ran and has already ended by itself was still a start: its end is handled below.
      if (phase == Recording::Phase::kRunning || recording_->WasRunning()) {
        AnswerClient(start_client_, kOk);
      } else {
        LogLine(LogLevel::kError, kSource, "cannot start recording: " + recording_->Error());
        recording_.reset();
        unlink(options_.paths.journal.c_str());
        AnswerClient(start_client_, kFailed);
        return;
      }
    }
    if (phase == Recording::Phase::kEnded) {
      const std::string error = recording_->Error();
      const std::string note = recording_->EndNote();
      const bool asked = stopping_;
      const bool finished = recording_->Finished();
      if (!error.empty()) LogLine(LogLevel::kError, kSource, error);
      if (!asked) {
        LogLine(LogLevel::kInfo, kSource, "the recording of " + movie_ + " ended by itself: " +
                                              (note.empty() ? std::string("it failed") : note) +
                                              "; the next stop takes the movie");
      }
      recording_.reset();
      stopping_ = false;
      last_activity_ = Clock::now();  // the idle time counts from the end of the recording
      if (!finished) {
        // A write failed (a full disk): the movie lacks its index. The journal stays until the
        // repair is done; a stop waits for it.
        LogLine(LogLevel::kWarning, kSource, "repairing " + movie_ + ", which could not be finished");
        repair_ = std::make_unique<Repair>(movie_, wake_fd_);
        return;
      }
      LogLine(LogLevel::kInfo, kSource, "finished " + movie_);
      unlink(options_.paths.journal.c_str());
      if (asked) AnswerWaiting(error.empty() ? kOk : kFailed);
      else RememberEnded(movie_, kOk);
      if (exit_after_work_) exit_now_ = true;
    }
  }

  void AnswerClient(int fd, int32_t result) {
    if (Find(fd) != nullptr) Answer(fd, Flags(result));
  }

  // True when someone was waiting.
  bool AnswerWaiting(int32_t result) {
    std::vector<int> waiting;
    for (const Client& c : clients_) {
      if (c.waiting) waiting.push_back(c.fd);
    }
    for (int fd : waiting) Answer(fd, Flags(result));
    return !waiting.empty();
  }

  // A movie that no stop has taken yet. A complete one is kept on disk too, so that a stop
  // after this recorder has ended still gets it.
  void RememberEnded(const std::string& movie, int32_t result) {
    ended_movie_ = movie;
    ended_result_ = result;
    if (result != kOk) return;
    const std::string error = WriteJournal(options_.paths.ended, movie);
    if (!error.empty()) LogLine(LogLevel::kWarning, kSource, "cannot write " + options_.paths.ended + ": " + error);
  }

  void ForgetEnded() {
    if (ended_movie_.empty()) return;
    ended_movie_.clear();
    ended_result_ = kOk;
    unlink(options_.paths.ended.c_str());
  }

  ServerOptions options_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::vector<Client> clients_;
  std::unique_ptr<Recording> recording_;
  std::vector<std::unique_ptr<Recording>> abandoned_;  // starts given up, their threads not yet back
  Clock::time_point start_deadline_;
  std::string display_;  // of the recording
  std::unique_ptr<Repair> repair_;
  std::string movie_;
  std::string ended_movie_;
  int32_t ended_result_ = kOk;
  int start_client_ = -1;
  bool starting_ = false;
  bool stopping_ = false;
  bool exit_after_work_ = false;
  bool exit_now_ = false;
  Clock::time_point last_activity_;
  Clock::time_point accept_paused_until_;
  int accept_error_ = 0;  // why connections wait, until it is logged
};

}  // namespace

int RunControlServer(const ServerOptions& options) {
  Server server(options);
  const std::string error = server.Listen();
  if (!error.empty()) {
    LogLine(LogLevel::kError, kSource, error);
    return 1;
  }
  server.Run();
  return 0;
}

}  // namespace kvrec
