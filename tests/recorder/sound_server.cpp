/*
 * Runs a PulseAudio daemon as a child process and plays silence and test tones into it through the
 * blocking simple API. Start writes a startup script, forks the daemon and polls its socket until
 * it accepts; KeepAwake relies on the address stored there and adds one writer thread per sink.
 * The destructor ends those threads before it kills the daemon. PlayTone stands outside the class
 * and needs just a server address and a sink name.
 */
#include "sound_server.h"

#include <fcntl.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace rectest {
namespace {

// Streams here are mono, so one frame is one float: kRate / 100 is 480 samples or 10 ms, and kRate
// / 50 floats are 3840 bytes or 20 ms.
constexpr int kRate = 48000;

// Connects for real instead of looking for the file, because a socket file can exist while nobody
// listens on it.
bool SocketAnswers(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure was zeroed and the copy stops one byte short of the field, so the path stays
  // terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool SoundDaemonInstalled() {
  // Walks PATH, as execlp in Start does, but skips empty entries; an unset PATH falls back to two
  // usual folders.
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && access((folder + "/pulseaudio").c_str(), X_OK) == 0) return true;
  }
  return false;
}

SoundServer::~SoundServer() {
  // The flag goes up before the joins, or they would wait forever: a keeper tests it between
  // writes. If Stop ran earlier, the keepers' writes fail and their loops end without the flag.
  stop_keepers_ = true;
  for (std::thread& keeper : keepers_) keeper.join();
  Stop();
}

void SoundServer::Stop() {
  // pid_ is -1 before Start and after the daemon has been reaped, so repeated calls do nothing.
  // The guard matters: kill with -1 would signal every process the user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string SoundServer::Log() const {
  std::ifstream in(folder_ + "/pulse.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string SoundServer::Start(const std::string& folder, const std::vector<std::string>& script) {
  folder_ = folder;
  const std::string run = folder + "/run";
  const std::string home = folder + "/home";
  mkdir(run.c_str(), 0700);
  mkdir((run + "/pulse").c_str(), 0700);
  mkdir(home.c_str(), 0700);
  {
    // The enclosing block closes, and so flushes, the script before the fork; the daemon then
    // reads it whole.
    std::ofstream out(folder + "/startup.pa");
    // The caller's commands precede the protocol module, so the socket appears only after they
    // have run.
    for (const std::string& line : script) out << line << "\n";
    // Clients of the test's own user only, through the socket's credentials; no cookie needed.
    out << "load-module module-native-protocol-unix auth-anonymous=1\n";
  }
  const std::string socket_path = run + "/pulse/native";
  address_ = "unix:" + socket_path;
  const pid_t pid = fork();
  if (pid == 0) {
    // The child alone runs from here to _exit. Runtime, home and configuration folders all point
    // into the test's folder, which keeps the user's own sound settings and socket out of play.
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (run + "/pulse").c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // Drops the descriptors inherited from the test, so the daemon does not hold its files or
    // pipes open.
    closefrom(3);
    const std::string log = "--log-target=file:" + folder + "/pulse.log";
    const std::string file = "--file=" + folder + "/startup.pa";
    // -n skips the default startup script, and the negative idle time keeps the daemon alive
    // without clients. Not daemonizing keeps it the direct child, so that pid_ is the process that
    // Stop kills and waits for.
    execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
           "--disable-shm=yes", log.c_str(), file.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec failed; _exit avoids running the test's exit handlers and flushing
    // its copied buffers twice.
    _exit(127);
  }
  if (pid < 0) return std::strerror(errno);
  pid_ = pid;
  // Up to 1000 rounds with 10 ms of sleep make the 10 s. A daemon that dies early is noticed in
  // the same round and reported with its log. After a timeout pid_ stays set, so Stop can still
  // end the process.
  for (int waited = 0; waited < 1000; ++waited) {
    if (SocketAnswers(socket_path)) return {};
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return "the sound daemon ended at its start: " + Log();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "the sound daemon did not open its socket within 10 s: " + Log();
}

std::string SoundServer::KeepAwake(const std::vector<std::string>& sinks) {
  for (const std::string& sink : sinks) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
    pa_buffer_attr attr{};
    // All bits set asks the server for its default; only the target length is chosen here.
    attr.maxlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(kRate / 50 * sizeof(float));
    int error = 0;
    pa_simple* stream = pa_simple_new(address_.c_str(), "keep awake", PA_STREAM_PLAYBACK, sink.c_str(), "silence",
                                      &spec, nullptr, &attr, &error);
    if (stream == nullptr) return std::string("the output could not be kept awake: ") + pa_strerror(error);
    // The first writes wait for the output to wake.
    const std::vector<float> silence(kRate / 100, 0.0f);
    // Five pieces are 50 ms against a requested buffer of 20 ms, so with that buffer the loop
    // cannot finish before the output consumes sound.
    for (int i = 0; i < 5; ++i) pa_simple_write(stream, silence.data(), silence.size() * sizeof(float), &error);
    // The thread owns the stream and frees it, and holds its own copy of the silence, since the
    // local one ends with this round. The blocking write paces the loop.
    keepers_.emplace_back([this, stream, silence] {
      int ignored = 0;
      while (!stop_keepers_ && pa_simple_write(stream, silence.data(), silence.size() * sizeof(float), &ignored) == 0) {
      }
      pa_simple_free(stream);
    });
  }
  return {};
}

PlayedTone PlayTone(const std::string& server, const std::string& sink, double hertz, int lead_ms, int tone_ms) {
  PlayedTone played;
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
  constexpr int kTailMs = 100;
  // At 48000 Hz, a lead of 500 ms gives 24000 samples, a tone of 200 ms gives 9600 and the tail
  // 4800.
  const size_t lead = static_cast<size_t>(kRate) * static_cast<size_t>(lead_ms) / 1000;
  const size_t tone = static_cast<size_t>(kRate) * static_cast<size_t>(tone_ms) / 1000;
  const size_t tail = static_cast<size_t>(kRate) * kTailMs / 1000;
  std::vector<float> samples(lead + tone + tail, 0.0f);
  for (size_t i = 0; i < tone; ++i) {
    samples[lead + i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * hertz * static_cast<double>(i) / kRate));
  }
  // A short buffer: the output then keeps a short latency, as real devices do, and the capture
  // on its monitor sees the sound soon after it is played.
  pa_buffer_attr attr{};
  attr.maxlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(kRate / 50 * sizeof(float));
  int error = 0;
  pa_simple* stream = pa_simple_new(server.c_str(), "test tone", PA_STREAM_PLAYBACK, sink.c_str(), "tone", &spec,
                                    nullptr, &attr, &error);
  if (stream == nullptr) {
    played.error = std::string("the tone could not be played: ") + pa_strerror(error);
    return played;
  }
  // The silence first: once it is written, the latency tells when its end, the tone's start,
  // is heard.
  if (pa_simple_write(stream, samples.data(), lead * sizeof(float), &error) < 0) {
    played.error = std::string("the tone could not be written: ") + pa_strerror(error);
    pa_simple_free(stream);
    return played;
  }
  // The latency is the delay until a sample written now is heard, which here is the tone's first.
  // It must be read between the two writes; after the second it would point past the tail. A
  // latency of 20000 microseconds puts the onset 20000000 ns from now.
  const pa_usec_t latency = pa_simple_get_latency(stream, &error);
  played.onset_ns = SteadyNs() + static_cast<int64_t>(latency) * 1000;
  if (pa_simple_write(stream, samples.data() + lead, (tone + tail) * sizeof(float), &error) < 0) {
    played.error = std::string("the tone could not be written: ") + pa_strerror(error);
  }
  // Blocks until the buffered sound has played, the tail included. It also runs after a failed
  // write, when onset_ns is already set, so callers must look at error first.
  pa_simple_drain(stream, &error);
  pa_simple_free(stream);
  return played;
}

}  // namespace rectest
