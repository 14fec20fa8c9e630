// What the controller does with a recorded movie after a successful stop: the player exports
// it to every format the options ask for.
#pragma once

#include <string>

#include "controller/kvcmd_options.h"

namespace kvcmd {

// Starts the player with `console_window` as its parent, opens `movie_path` and exports it, in
// this order, to AVI, WMV and Flash for each format the options enable, each to the first free
// numbered variant of its file name and with its export configuration file; then closes the
// movie and the player. Prints an Info line per step and an Error line per failed call; a
// failed start ends the sequence, a failed open skips the exports, a failed export does not
// stop the next one.
void RunExportSequence(const KVCmdOptions& options, const std::string& movie_path,
                       void* console_window);

}  // namespace kvcmd
