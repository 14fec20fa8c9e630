// Where an export is cut into parts that are encoded side by side. Each part starts at a key
// frame of the output (a multiple of the key-frame interval, so the file has the key frames it
// would have had in one piece) and is decoded from the movie's key frame before its start.
#pragma once

#include <cstdint>
#include <vector>

namespace player {

// What a pass over the movie's picture packets (no decoding) tells about its timing.
struct MovieTimes {
  int64_t first_ms = 0;            // the first picture: time zero of the export
  int64_t last_ms = 0;             // the last picture
  std::vector<int64_t> key_ms;     // the key frames' times, in order, the first picture's included
};

// The output's clock: output frame k shows the movie frame current at start + k * interval.
struct OutputClock {
  double out_interval_ms = 100;    // one output frame
  double in_interval_ms = 100;     // one capture interval: how long the last picture lasts
};

struct Part {
  int64_t first_frame = 0;   // output frames [first_frame, end_frame)
  int64_t end_frame = 0;
  int64_t seek_ms = 0;       // the movie key frame its decoding starts at
};

// The number of output frames: up to the end of the last picture's capture interval.
int64_t OutputFrameCount(const MovieTimes& times, const OutputClock& clock);

// The movie key frame whose pictures output frame `frame` needs first (the last key frame at or
// before the picture shown there).
int64_t KeyBefore(const MovieTimes& times, const OutputClock& clock, int64_t frame);

// Cuts `frames` output frames into parts for `workers` encoders, each boundary a multiple of
// `key_interval`: a movie that `workers` parts of at most `longest_part` hold into `workers`
// parts as equal as those multiples allow; a longer one into parts of about frames/workers
// rounded up to a whole number of intervals, at most `longest_part`. A boundary is only
// placed where decoding does not have to start more than one part's length before it; failing
// that at the next multiple of the interval after a later movie key frame; a movie with no
// later key frame keeps the rest in its last part.
std::vector<Part> PlanParts(const MovieTimes& times, const OutputClock& clock, int64_t frames,
                            int key_interval, int workers, int64_t longest_part);

}  // namespace player
