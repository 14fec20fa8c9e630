/*
 * Runs Xvfb and the test pattern as child processes and learns through a pipe when each is ready:
 * the child holds the write end while the parent waits for one line. Start has to succeed before
 * StartPattern, because the pattern finds its server through DISPLAY, which is set from display_
 * in this process just before the fork. server_ and pattern_ hold a live child's pid or -1, and
 * the destructor stops the pattern before the server it draws on.
 */
#include "virtual_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace rectest {
namespace {

// Reads one line from `fd` within `timeout_ms`; empty when none came.
std::string ReadLine(int fd, int timeout_ms) {
  std::string line;
  while (line.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return {};
    char buffer[64];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return {};
    line.append(buffer, static_cast<size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

void Stop(pid_t& pid) {
  // kill with 0 or a negative pid addresses a whole process group or more, so an unset pid has to
  // end here.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
}

pid_t Spawn(const std::vector<std::string>& args, int out_fd, int keep_fd) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out_fd >= 0 ? out_fd : null, 1);
    dup2(null, 2);
    if (keep_fd >= 0) {
      // Xvfb writes the display number to this descriptor.
      dup2(keep_fd, 3);
      closefrom(4);
    } else {
      closefrom(3);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

std::string BuiltProgram(const std::string& name) { return std::string(TEST_BIN_DIR) + "/" + name; }

VirtualScreen::~VirtualScreen() {
  StopPattern();
  Stop(server_);
}

std::string VirtualScreen::Start(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return std::strerror(errno);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  server_ = Spawn({"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", screen}, -1, fds[1]);
  // The parent's copy of the write end has to go first. While it is open, a child that dies gives
  // no end of file, and ReadLine would wait out its ten seconds.
  close(fds[1]);
  const std::string number = ReadLine(fds[0], 10000);
  close(fds[0]);
  if (number.empty()) {
    Stop(server_);
    return "Xvfb did not start";
  }
  display_ = ":" + number;
  return {};
}

std::string VirtualScreen::StartPattern(bool still) {
  StopPattern();
  int fds[2];
  if (pipe(fds) != 0) return std::strerror(errno);
  setenv("DISPLAY", display_.c_str(), 1);
  std::vector<std::string> args{BuiltProgram("kv_test_pattern")};
  if (still) args.push_back("--still");
  pattern_ = Spawn(args, fds[1], -1);
  close(fds[1]);
  const std::string ready = ReadLine(fds[0], 10000);
  close(fds[0]);
  return ready == "ready" ? std::string() : "the test pattern did not start";
}

void VirtualScreen::StopPattern() { Stop(pattern_); }

}  // namespace rectest
