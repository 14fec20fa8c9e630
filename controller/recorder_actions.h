// The recorder actions of one run: register with the recorder, perform the action, unregister.
#pragma once

#include "controller/kvcmd_options.h"

namespace kvcmd {

// Runs options.Action() ("start", "stop", "pause", "continue", "isrecording" or "exit")
// against the recorder server, printing an Info line per step and an Error line per failure.
// After a successful stop it saves the movie copy and runs the exports the options ask for,
// with `console_window` as the player's parent. Returns the exit code: 1 only when the action
// is "isrecording" and the recorder says it is recording, else 0. COM must be initialised.
int RunRecorderAction(const KVCmdOptions& options, void* console_window);

}  // namespace kvcmd
