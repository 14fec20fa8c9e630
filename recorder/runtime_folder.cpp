#include "recorder/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kvrec {
namespace {

std::string AbsoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

}  // namespace

RuntimePaths RuntimePathsFromEnvironment() {
  RuntimePaths paths;
  const std::string runtime = AbsoluteVariable("XDG_RUNTIME_DIR");
  paths.folder = runtime.empty() ? "/tmp/kvrecorder-" + std::to_string(getuid())
                                 : runtime + "/kvrecorder";
  paths.socket = paths.folder + "/control";
  paths.lock = paths.folder + "/lock";
  paths.journal = paths.folder + "/recording";
  return paths;
}

std::optional<std::string> PrepareRuntimeFolder(const RuntimePaths& paths) {
  if (mkdir(paths.folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot create " + paths.folder + ": " + std::strerror(errno);
  }
  struct stat info {};
  if (lstat(paths.folder.c_str(), &info) != 0) {
    return "cannot examine " + paths.folder + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(info.st_mode)) return paths.folder + " is not a folder";
  if (info.st_uid != getuid()) return paths.folder + " belongs to another user";
  if ((info.st_mode & 0077) != 0) return paths.folder + " is open to other users";
  return std::nullopt;
}

std::string LogFilePath() {
  std::string state = AbsoluteVariable("XDG_STATE_HOME");
  if (state.empty()) {
    const std::string home = AbsoluteVariable("HOME");
    if (home.empty()) return {};
    state = home + "/.local/state";
  }
  return state + "/kvrecorder/kvrecorder.log";
}

}  // namespace kvrec
