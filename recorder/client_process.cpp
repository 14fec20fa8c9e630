/*
 * Looks up a process under the given proc root and compares the real user in its status file with
 * the expected one.
 */
#include "recorder/client_process.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "recorder/result_codes.h"

namespace kvrec {

int32_t CheckClientProcess(const std::string& proc_root, uint32_t pid, uid_t uid) {
  if (pid == 0) return kNoSuchProcess;
  const std::string folder = proc_root + "/" + std::to_string(pid);
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) return errno == ENOENT ? kNoSuchProcess : kProcessUnreadable;
  std::ifstream status(folder + "/status");
  if (!status) return kProcessUnreadable;
  std::string line;
  while (std::getline(status, line)) {
    // The real id is the first number after the label: "Uid: 1000 0 0 0" yields 1000.
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    long real_uid = -1;
    if (!(fields >> real_uid)) return kProcessUnreadable;
    return static_cast<uid_t>(real_uid) == uid ? kOk : kNoSuchProcess;
  }
  // A status file without a Uid line proves nothing about the owner.
  return kProcessUnreadable;
}

}  // namespace kvrec
