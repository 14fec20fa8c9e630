#include "recorder/launch.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace kvrec {

std::string LaunchDetached(const std::string& program) {
  if (access(program.c_str(), X_OK) != 0) {
    return "the recorder program " + program + " cannot be run: " + std::strerror(errno);
  }
  // Everything the children need is made before fork: after it only async-signal-safe calls.
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const pid_t child = fork();
  if (child < 0) return std::string("fork: ") + std::strerror(errno);
  if (child == 0) {
    setsid();
    const pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (null > 2) close(null);
    }
    closefrom(3);
    if (chdir("/") != 0) _exit(126);
    execve(program.c_str(), argv, environ);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the recorder could not be started (fork failed)";
  return {};
}

}  // namespace kvrec
