#include "player/part_plan.h"

#include <algorithm>
#include <cmath>

namespace player {

namespace {

// Output frame times and movie times are compared with the tolerance the retiming uses.
constexpr double kEpsilon = 1e-6;

double FrameTime(const MovieTimes& times, const OutputClock& clock, int64_t frame) {
  return static_cast<double>(times.first_ms) + static_cast<double>(frame) * clock.out_interval_ms;
}

// The first multiple of `interval` whose output time is at or after movie time `ms`.
int64_t FirstKeyFrameFrom(const MovieTimes& times, const OutputClock& clock, double ms,
                          int64_t interval) {
  const double frames = (ms - static_cast<double>(times.first_ms)) / clock.out_interval_ms;
  int64_t k = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(frames - kEpsilon)));
  // Rounds up to a multiple: with 100 ms frames and an interval of 4, 1010 ms after the start
  // gives frame 11, then 12. The loops below correct rounding errors in the estimate.
  k = (k + interval - 1) / interval * interval;
  while (k > 0 && FrameTime(times, clock, k - interval) >= ms - kEpsilon) k -= interval;
  while (FrameTime(times, clock, k) < ms - kEpsilon) k += interval;
  return k;
}

}  // namespace

int64_t OutputFrameCount(const MovieTimes& times, const OutputClock& clock) {
  // Frames are written while their time lies before the end of the last picture's interval.
  const double end = static_cast<double>(times.last_ms) + clock.in_interval_ms;
  // A first guess, which the loops settle: pictures from 0 to 900 ms with both intervals 100 ms
  // end at 1000, giving 10 frames.
  int64_t k = static_cast<int64_t>(
      std::max(0.0, std::floor((end - static_cast<double>(times.first_ms)) / clock.out_interval_ms)));
  while (k > 0 && FrameTime(times, clock, k - 1) >= end - kEpsilon) --k;
  while (FrameTime(times, clock, k) < end - kEpsilon) ++k;
  return k;
}

int64_t KeyBefore(const MovieTimes& times, const OutputClock& clock, int64_t frame) {
  const double t = FrameTime(times, clock, frame) + kEpsilon;
  auto after = std::upper_bound(times.key_ms.begin(), times.key_ms.end(), t,
                                [](double v, int64_t key) { return v < static_cast<double>(key); });
  return after == times.key_ms.begin() ? times.first_ms : *(after - 1);
}

std::vector<Part> PlanParts(const MovieTimes& times, const OutputClock& clock, int64_t frames,
                            int key_interval, int workers, int64_t longest_part) {
  std::vector<Part> parts;
  if (frames <= 0) return parts;
  workers = std::max(1, workers);
  const int64_t interval = std::max(1, key_interval);
  const int64_t share = (frames + workers - 1) / workers;
  const int64_t longest = std::max(interval, longest_part / interval * interval);
  const int64_t length = std::min((share + interval - 1) / interval * interval, longest);
  const double lead_limit = static_cast<double>(length) * clock.out_interval_ms;
  // A movie that one part per worker holds is cut as evenly as the key frames allow, at the
  // multiples of the interval nearest to its equal shares (200 frames at 30: 90 / 110, where
  // parts of whole shares rounded up would give 120 / 80); a longer one into parts of
  // `length`, which the workers take in turn.
  const bool one_round = (frames + longest - 1) / longest <= workers;
  int64_t share_index = 1;
  const auto next_boundary = [&](int64_t after) {
    if (!one_round) return after + length;
    for (; share_index < workers; ++share_index) {
      const int64_t target = frames * share_index / workers;
      // Late enough that the parts after it stay within `longest`.
      const int64_t latest_end = frames - longest * (workers - share_index);
      const int64_t nearest = std::max((target + interval / 2) / interval * interval,
                                       (latest_end + interval - 1) / interval * interval);
      if (nearest > after) return std::min(nearest, after + longest);
    }
    return frames;
  };

  Part current{0, frames, times.first_ms};
  for (int64_t next = next_boundary(0); next < frames;) {
    int64_t key = KeyBefore(times, clock, next);
    if (FrameTime(times, clock, next) - static_cast<double>(key) > lead_limit) {
      // Decoding would start too far back: wait for the next movie key frame.
      auto later = std::upper_bound(times.key_ms.begin(), times.key_ms.end(), key);
      if (later == times.key_ms.end()) break;
      next = std::max(next, FirstKeyFrameFrom(times, clock, static_cast<double>(*later), interval));
      if (next >= frames) break;
      key = KeyBefore(times, clock, next);
    }
    current.end_frame = next;
    parts.push_back(current);
    current = Part{next, frames, key};
    next = next_boundary(next);
  }
  current.end_frame = frames;
  parts.push_back(current);
  return parts;
}

}  // namespace player
