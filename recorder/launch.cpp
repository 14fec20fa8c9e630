#include "recorder/launch.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/trusted_file.h"

extern char** environ;

namespace kvrec {

std::string LaunchDetached(const std::string& program) {
  // The program runs as the caller: it must pass the rule for code the caller loads, checked on
  // the opened file, which is then the file run (fexecve), whatever the name meets meanwhile.
  platform::Result<platform::TrustedFile> file = platform::OpenTrustedFile(program);
  if (!file) {
    return "the recorder program " + program + " cannot be run: " +
           (file.error().value() == EPERM ? std::string("another account can change or replace it")
                                          : file.error().message());
  }
  int fd = file.value().fd;
  if (fd <= 2) {  // the caller runs without standard streams: keep clear of the ones made below
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    if (moved < 0) return std::string("fcntl: ") + std::strerror(errno);
    fd = moved;
  }
  // Everything the children need is made before fork: after it only async-signal-safe calls.
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(fd);
    return std::string("fork: ") + std::strerror(error);
  }
  if (child == 0) {
    setsid();
    const pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (null > 2 && null != fd) close(null);
    }
    // The program's descriptor as 3, closed by the exec itself; nothing else passes.
    if (fd != 3 && dup2(fd, 3) < 0) _exit(126);
    if (fcntl(3, F_SETFD, FD_CLOEXEC) != 0) _exit(126);
    closefrom(4);
    if (chdir("/") != 0) _exit(126);
    fexecve(3, argv, environ);
    _exit(127);
  }
  close(fd);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the recorder could not be started (fork failed)";
  return {};
}

}  // namespace kvrec
