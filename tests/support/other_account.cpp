/*
 * Runs test code under a second account, either in a forked child that drops root and calls a
 * function or through a setpriv command line, while the test process itself stays root.
 */
#include "support/other_account.h"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

std::string WhyNoOtherAccount() {
  if (::geteuid() != 0) return "needs root to switch to a second account";
  if (::access("/usr/bin/setpriv", X_OK) != 0) return "setpriv is not installed";
  return {};
}

int RunAsOtherAccount(const std::function<int()>& body) {
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // Groups go first and the user id last, because once root is given up the other two calls
    // would be refused.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherGid, kOtherGid, kOtherGid) != 0 ||
        ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0) {
      ::_exit(125);
    }
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::vector<std::string> AsOtherAccount(const std::vector<std::string>& argv) {
  std::vector<std::string> command{"/usr/bin/setpriv", "--reuid=" + std::to_string(kOtherUid),
                                   "--regid=" + std::to_string(kOtherGid), "--clear-groups"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

void OpenPathForOthers(const std::string& path) {
  std::string current = path;
  while (!current.empty() && current != "/") {
    struct stat st;
    if (::stat(current.c_str(), &st) == 0) ::chmod(current.c_str(), (st.st_mode & 07777) | 0005);
    // Cuts the last component: "/tmp/a/b" becomes "/tmp/a", then "/tmp", then the empty string,
    // which ends the loop.
    current = current.substr(0, current.rfind('/'));
  }
}

}  // namespace testsupport
