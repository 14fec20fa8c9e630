// The last step of a Flash export: the SWF header's version byte and the optional zlib
// compression of everything after the first eight bytes ("CWS" files).
#pragma once

#include <memory>

#include "player/output_file.h"
#include "player/status.h"

namespace player {

// Writes `version` into the header of the finished SWF in `file`. With `compress`, writes the
// compressed copy to a new OutputFile for the same target (returned in `compressed`, to be
// committed instead of `file`), deflated on up to `workers` threads.
Status FinishSwf(OutputFile* file, int version, bool compress, int level, int workers,
                 std::unique_ptr<OutputFile>* compressed);

}  // namespace player
