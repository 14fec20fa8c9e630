// Where the recorder keeps its socket, its lock, the journal of the recording in progress, and
// its log file.
//
//   runtime folder: $XDG_RUNTIME_DIR/kvrecorder when XDG_RUNTIME_DIR is set and absolute, else
//                   /tmp/kvrecorder-<uid>; created 0700, and used only when it is a real folder
//                   (not a link) owned by the user with no access for others.
//   log file:       $XDG_STATE_HOME/kvrecorder/kvrecorder.log, XDG_STATE_HOME defaulting to
//                   $HOME/.local/state; folders created 0700.
#pragma once

#include <optional>
#include <string>

namespace kvrec {

struct RuntimePaths {
  std::string folder;
  std::string socket;   // folder + "/control"
  std::string lock;     // folder + "/lock"
  std::string journal;  // folder + "/recording": the movie path while a recording runs
  std::string ended;    // folder + "/ended": a movie whose recording ended by itself, until a stop
};

// The paths of the runtime folder (nothing is created).
RuntimePaths RuntimePathsFromEnvironment();

// What a look at the runtime folder found: missing, usable (a folder, not a link, owned by this
// user, with no access for others), or refused with a reason. Another account may have made
// the folder first (/tmp is shared): a refused folder is never used.
struct FolderCheck {
  bool missing = false;
  std::optional<std::string> problem;  // set when refused
};
FolderCheck CheckRuntimeFolder(const RuntimePaths& paths);

// Creates the runtime folder when missing and checks it as CheckRuntimeFolder does. The reason
// on failure.
std::optional<std::string> PrepareRuntimeFolder(const RuntimePaths& paths);

// The log file path, or empty when neither XDG_STATE_HOME nor HOME gives one.
std::string LogFilePath();

}  // namespace kvrec
