// Places the sound of one source on the recording's timeline: the first block where the clock
// says it was taken, every later one right after the one before (sample counting is smooth
// where clock readings jitter), with the drift against the clock corrected by resampling
// (libswresample's compensation) and jumps closed at once. Not thread-safe: one source's blocks
// come in one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "recorder/sound/drift_corrector.h"
#include "recorder/sound/sound_block.h"

struct SwrContext;

namespace kvrec {

struct TimelineStats {
  int64_t stretched_frames = 0;  // frames added (positive) or taken away by stretching, in total
  int64_t silence_frames = 0;    // frames of silence inserted to close jumps
  int64_t skipped_frames = 0;    // frames left out to close jumps
  int64_t last_error = 0;        // the last measured lag against the clock, in frames
  int64_t mean_error = 0;        // the same, averaged over the last half second
};

class SourceTimeline {
 public:
  // `correct_drift` false places the blocks by sample count alone after the first.
  explicit SourceTimeline(bool correct_drift);
  ~SourceTimeline();
  SourceTimeline(const SourceTimeline&) = delete;
  SourceTimeline& operator=(const SourceTimeline&) = delete;

  // Prepares the resampler; an error text when the library refuses.
  std::string Open();

  // Adds `frames` frames (interleaved stereo; null: a hole the server reported, taken as
  // silence) whose first frame was taken at recording time `first_ns`. Returns the sound that is
  // ready, placed on the timeline (possibly empty: the resampler holds a few frames back).
  SoundBlock Add(const float* samples, int64_t frames, int64_t first_ns);

  // The source's sound was cut (a pause left some of it out): the next block is placed where the
  // clock says it was taken, the distance closed at once like a jump. Without this a pause
  // would look like drift and be stretched away over seconds, the sound meanwhile off by up to
  // the frame interval that the pictures jump at a resume.
  void Cut() { cut_ = true; }

  const TimelineStats& Stats() const { return stats_; }

 private:
  SoundBlock Convert(const float* samples, int64_t frames);

  bool correct_drift_;
  SwrContext* swr_ = nullptr;
  DriftCorrector corrector_;
  bool started_ = false;
  bool cut_ = false;
  int64_t next_position_ = 0;  // where the resampler's next output frame goes
  int64_t skip_pending_ = 0;   // frames still to leave out of a jump longer than a block
  TimelineStats stats_;
};

}  // namespace kvrec
