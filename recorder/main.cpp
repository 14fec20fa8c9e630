// kvrecorder: the per-user recorder process. KVAPI.dll starts it on demand, detached; it keeps
// to one instance per user through a lock in its runtime folder, records on request and ends by
// itself when nobody needs it. Environment: KV_RECORDER_IDLE_SECONDS (default 60) sets how long
// it waits without work; KV_RECORDER_NO_SHM=1 copies the screen without shared memory.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/system_log.h"
#include "recorder/control_server.h"
#include "recorder/own_file.h"
#include "recorder/recorder_log.h"
#include "recorder/runtime_folder.h"

namespace {

constexpr char kSource[] = "kvrecorder";

int IdleSeconds() {
  const char* text = std::getenv("KV_RECORDER_IDLE_SECONDS");
  if (text == nullptr) return 60;
  const long seconds = std::strtol(text, nullptr, 10);
  return seconds > 0 && seconds < 86400 ? static_cast<int>(seconds) : 60;
}

int RealMain() {
  // This program's own lines in the system log carry its name and process id.
  platform::NameSystemLog(kSource);
  // A client that goes away must not end the recorder; a file over its size limit is a write
  // error like a full disk.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  kvrec::ServerOptions options;
  options.paths = kvrec::RuntimePathsFromEnvironment();
  if (const auto problem = kvrec::PrepareRuntimeFolder(options.paths)) {
    kvrec::LogLine(kvrec::LogLevel::kError, kSource, "cannot use the runtime folder: " + *problem);
    return 1;
  }
  const kvrec::OwnFile lock_file = kvrec::OpenOwnFile(options.paths.lock, kvrec::Existing::kKeep, 0600);
  const int lock = lock_file.fd;
  if (lock < 0) {
    kvrec::LogLine(kvrec::LogLevel::kError, kSource, "cannot open " + options.paths.lock + ": " + lock_file.error);
    return 1;
  }
  if (flock(lock, LOCK_EX | LOCK_NB) != 0) return 0;  // another recorder of this user runs
  // The lock file names the recorder that holds it.
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(lock, 0) != 0 || write(lock, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
    kvrec::LogLine(kvrec::LogLevel::kWarning, kSource, "cannot write " + options.paths.lock);
  }
  options.idle_seconds = IdleSeconds();
  const char* no_shm = std::getenv("KV_RECORDER_NO_SHM");
  options.use_shm = no_shm == nullptr || std::strcmp(no_shm, "1") != 0;
  const int status = kvrec::RunControlServer(options);
  close(lock);
  return status;
}

}  // namespace

int main() { return RealMain(); }
