// Keeps a sound source on the recording clock. The sound card counts time with a clock of its
// own, which runs a little fast or slow against the recording's (tens of parts per million
// is common): left alone, a ten-minute recording drifts by tens of milliseconds. The corrector
// compares where each block lands by sample count with where the recording clock says it was
// taken, averages that over half a second (single measurements jitter by milliseconds), and
// asks for a gentle stretch or squeeze of the next half second: at most 0.5 %, far below what
// an ear notices. Only a jump no stretch can follow (the sound server stalled, a source was
// suspended) is closed at once: with silence when the sound is behind, by leaving out sound
// when it is ahead. So is a window whose mean is more than 20 ms off, which stretching would
// take seconds to follow (the first block was placed while the server's timing was still
// settling, an idle output woke up): drift never gets that far in half a second.
#pragma once

#include <cstdint>

namespace kvrec {

struct DriftAction {
  enum class Kind { kNone, kStretch, kInsertSilence, kSkip };
  Kind kind = Kind::kNone;
  // kStretch: frames to add (positive) or take away (negative) over the next `over` frames of
  // output; kInsertSilence, kSkip: frames of silence to insert before the block, or of the
  // block to leave out.
  int64_t frames = 0;
  int64_t over = 0;
};

class DriftCorrector {
 public:
  static constexpr int64_t kWindowFrames = 24000;       // 0.5 s at 48 kHz
  static constexpr int64_t kMaxStretchFrames = 120;     // 0.5 % of a window
  static constexpr int64_t kJumpFrames = 4800;          // 100 ms: closed at once
  static constexpr int64_t kCloseFrames = 960;          // 20 ms, as a window's mean: closed at once

  // One block of `frames` frames: `error` is the clock's position of its first frame less the
  // position its samples will take (positive: the sound lags the clock). Returns what to do
  // before the block is resampled; mostly nothing, once per window a stretch.
  DriftAction Observe(int64_t error, int64_t frames);
  // Closes `error` at once, whatever its size, and starts a new window: for a block after a cut
  // in the source's sound (a pause), whose distance from the block before is no drift.
  DriftAction Close(int64_t error);
  // The mean error of the last whole window, in frames.
  int64_t LastMean() const { return last_mean_; }

 private:
  int64_t last_mean_ = 0;
  int64_t error_sum_ = 0;    // of errors weighted by their blocks' frames
  int64_t window_frames_ = 0;
};

}  // namespace kvrec
