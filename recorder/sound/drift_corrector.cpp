#include "recorder/sound/drift_corrector.h"

#include <algorithm>
#include <cstdlib>

namespace kvrec {

DriftAction DriftCorrector::Observe(int64_t error, int64_t frames) {
  DriftAction action;
  // A jump is closed before it is averaged into a window: a stalled server must not be
  // stretched over many seconds.
  if (std::llabs(error) > kJumpFrames) return Close(error);
  error_sum_ += error * frames;
  window_frames_ += frames;
  if (window_frames_ < kWindowFrames) return action;
  const int64_t mean = error_sum_ / window_frames_;
  last_mean_ = mean;
  error_sum_ = 0;
  window_frames_ = 0;
  if (std::llabs(mean) > kCloseFrames) return Close(mean);
  // Half the mean error per window: a stretch asked for last time is still under way while this
  // window is measured, so taking the whole error again would overshoot.
  const int64_t stretch = std::clamp<int64_t>(mean / 2, -kMaxStretchFrames, kMaxStretchFrames);
  if (stretch == 0) return action;
  action.kind = DriftAction::Kind::kStretch;
  action.frames = stretch;
  action.over = kWindowFrames;
  return action;
}

DriftAction DriftCorrector::Close(int64_t error) {
  error_sum_ = 0;
  window_frames_ = 0;
  DriftAction action;
  if (error == 0) return action;
  action.kind = error > 0 ? DriftAction::Kind::kInsertSilence : DriftAction::Kind::kSkip;
  action.frames = std::llabs(error);
  return action;
}

}  // namespace kvrec
