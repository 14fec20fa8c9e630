/*
 * Builds the recorder's paths from the environment and vets the folder that holds them. Path
 * building only joins strings; PrepareRuntimeFolder then makes the folder and leaves the verdict
 * to CheckRuntimeFolder, which also works alone as a look that changes nothing. No state is kept
 * between calls.
 */
#include "recorder/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kvrec {
namespace {

// An unset, empty or relative value gives an empty string, so callers have one case to test.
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
  paths.ended = paths.folder + "/ended";
  return paths;
}

FolderCheck CheckRuntimeFolder(const RuntimePaths& paths) {
  FolderCheck check;
  struct stat info {};
  // lstat examines a link itself, not its target, so a link fails the S_ISDIR test below.
  if (lstat(paths.folder.c_str(), &info) != 0) {
    if (errno == ENOENT) check.missing = true;
    else check.problem = "cannot examine " + paths.folder + ": " + std::strerror(errno);
    return check;
  }
  if (!S_ISDIR(info.st_mode)) check.problem = paths.folder + " is not a folder";
  else if (info.st_uid != getuid()) check.problem = paths.folder + " belongs to another user";
  else if ((info.st_mode & 0077) != 0) check.problem = paths.folder + " is open to other users";
  return check;
}

std::optional<std::string> PrepareRuntimeFolder(const RuntimePaths& paths) {
  // An existing entry of any type gives EEXIST; the check below judges it.
  if (mkdir(paths.folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot create " + paths.folder + ": " + std::strerror(errno);
  }
  const FolderCheck check = CheckRuntimeFolder(paths);
  // A missing folder sets no problem, so without this line it would be returned as success.
  if (check.missing) return paths.folder + " vanished after it was made";
  return check.problem;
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
