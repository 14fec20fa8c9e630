// Windows version of other_account.h: the cases that switch accounts are the POSIX ones (uids,
// setpriv), left out on Windows; should one run, it skips.
#include "support/other_account.h"

namespace testsupport {

std::string WhyNoOtherAccount() { return "switching to a second account is tested on Linux"; }

int RunAsOtherAccount(const std::function<int()>&) { return -1; }

std::vector<std::string> AsOtherAccount(const std::vector<std::string>& argv) { return argv; }

void OpenPathForOthers(const std::string&) {}

}  // namespace testsupport
