// One export: reads the movie, retimes it to the output frame rate, scales, encodes and muxes
// it into a temporary file, and renames that onto the output path when it is complete.
#pragma once

#include <string>

#include "player/export_settings.h"
#include "player/parallel_export.h"
#include "player/status.h"

namespace player {

// Writes the movie at `movie_path` to `output_path` in the format of `kind` with the settings of
// `config_path` ("" for the template's). On failure nothing is left under `output_path` that
// was not there before, and the status says why.
Status ExportMovie(ExportKind kind, const std::string& movie_path, const std::string& output_path,
                   const std::string& config_path);
// The same, with the parts the export is cut into (for encoders that do not thread by
// themselves) set by `parts`.
Status ExportMovie(ExportKind kind, const std::string& movie_path, const std::string& output_path,
                   const std::string& config_path, const PartOptions& parts);

}  // namespace player
