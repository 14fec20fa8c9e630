// An export cut into parts that are encoded side by side, one per core: each part has its own
// reader (seeking to the movie key frame before the part) and scaler on one thread and its own
// encoder on another, and starts with a key frame of the output. The calling thread writes the
// parts' packets into the one container in order, with the sound (read and encoded once, in
// order) between them. Used for encoders that do not spread their own work over threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player/audio_encoder.h"
#include "player/container_writer.h"
#include "player/export_plan.h"
#include "player/movie_reader.h"
#include "player/part_plan.h"
#include "player/status.h"

namespace player {

struct PartOptions {
  // Parts encoded at once; 0: KV_PLAYER_EXPORT_THREADS (1..64) when set, else the cores the
  // process may run on. 1 exports in one piece.
  int workers = 0;
  // Output frames a part holds at most (0: 30 seconds of output).
  int64_t longest_part = 0;
  // Called in the worker as each part starts (tests make a part fail with it).
  std::function<Status(int part)> on_part_start;
};

// The threads an export may keep busy: `options.workers`, else KV_PLAYER_EXPORT_THREADS, else
// the cores the process may run on.
int ExportWorkers(const PartOptions& options);

class PartedExport {
 public:
  // Decides whether the export of `plan` from the movie `movie` opened is cut into parts: the encoder does not thread by
  // itself, there is more than one worker, and a pass over the movie's packets finds its times
  // in order with no damaged data. Otherwise `out` stays null and the export goes in one piece
  // (which also deals with every fault of a damaged movie).
  static void Plan(const MovieReader& movie, const ExportPlan& plan, const PartOptions& options,
                   std::unique_ptr<PartedExport>* out);

  int64_t frames() const { return frames_; }
  int64_t first_ms() const { return times_.first_ms; }
  const std::vector<Part>& parts() const { return parts_; }

  // Encodes every part and writes the packets into `writer`, whose video stream was described
  // by `video` (an encoder opened from the same plan); with `sound` not null, the movie's sound
  // goes in too. On any failure every worker stops and the first failure is returned.
  Status Run(ContainerWriter* writer, const AVCodecContext* video, AudioEncoder* sound);

 private:
  PartedExport() = default;

  std::string movie_path_;
  ExportPlan plan_;
  PartOptions options_;
  MovieTimes times_;
  OutputClock clock_;
  int64_t frames_ = 0;
  int workers_ = 1;
  std::vector<Part> parts_;
};

}  // namespace player
