// The pictures of one part of an export, at the output's frame rate: read with a reader that a
// worker keeps from part to part (seeking to the movie key frame before the part), and drawn
// into output pictures by the worker's scaler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "player/frame_scaler.h"
#include "player/movie_reader.h"
#include "player/part_plan.h"
#include "player/status.h"

namespace player {

// A worker's reader of the movie, kept from part to part.
class PartReader {
 public:
  explicit PartReader(const std::string& movie_path) : movie_path_(movie_path) {}

  // Each output frame of the part in order: its number and its picture (owned by the scaler),
  // with `repeat` when it shows the same picture as the frame before (handed again). A non-OK
  // status stops the reading and is returned.
  using FrameSink = std::function<Status(AVFrame* picture, int64_t frame, bool repeat)>;

  // Asked before each movie picture is read: a non-OK status stops the reading.
  using Check = std::function<Status()>;

  // Reads the pictures of `part` and hands each output frame to `sink`.
  Status Read(const Part& part, const MovieTimes& times, const OutputClock& clock,
              FrameScaler& scaler, const Check& go_on, const FrameSink& sink);

 private:
  Status Open();

  const std::string movie_path_;
  std::unique_ptr<MovieReader> reader_;
  bool fresh_ = true;  // the reader has not read anything yet
};

}  // namespace player
