// Running test code as a second, unprivileged account: the files that several accounts share
// are tested as another account would meet them. Needs root (tests run as root in CI); a test
// skips with a message when it is not.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// The account used: "nobody" (uid and gid 65534), which exists on every Debian system.
inline constexpr uid_t kOtherUid = 65534;
inline constexpr gid_t kOtherGid = 65534;

// Empty when the process can switch to the other account, else why it cannot (for GTEST_SKIP).
std::string WhyNoOtherAccount();

// Runs `body` in a forked child that has switched to the other account (no supplementary
// groups) and returns its exit code: body's return value, or 128 + signal number.
int RunAsOtherAccount(const std::function<int()>& body);

// The command line that runs `argv` as the other account (setpriv), for RunProcess.
std::vector<std::string> AsOtherAccount(const std::vector<std::string>& argv);

// Makes `path` and every folder above it searchable by every account (adds o+x), so that the
// other account can reach a test's temporary folder.
void OpenPathForOthers(const std::string& path);

}  // namespace testsupport
