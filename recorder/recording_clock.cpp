#include "recorder/recording_clock.h"

#include <algorithm>
#include <chrono>

namespace kvrec {

int64_t RecordingClock::SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

RecordingClock::RecordingClock(int64_t gap_ms, TimeSource now) : now_(std::move(now)), gap_ms_(gap_ms) {}

void RecordingClock::Pause() {
  // Paused first, counted second: a capture that has seen the new count also sees the pause.
  paused_ = true;
  pauses_.fetch_add(1);
}

void RecordingClock::Resume() { paused_ = false; }

int64_t RecordingClock::Stamp(int64_t at_ns, uint32_t mark) {
  int64_t ms;
  if (last_kept_ms_ < 0) {
    base_ns_ = at_ns;
    ms = 0;
  } else if (mark != pauses_seen_) {
    ms = last_kept_ms_ + gap_ms_;  // a pause: one jump of the gap
    base_ns_ = at_ns - ms * 1000000;
  } else {
    ms = std::max((at_ns - base_ns_) / 1000000, last_kept_ms_ + 1);
  }
  pauses_seen_ = mark;
  return ms;
}

int64_t RecordingClock::ElapsedMs(int64_t at_ns) const {
  const int64_t elapsed = ElapsedNs(at_ns);
  return elapsed < 0 ? -1 : elapsed / 1000000;
}

int64_t RecordingClock::ElapsedNs(int64_t at_ns) const {
  const int64_t base = base_ns_;
  return base < 0 ? -1 : at_ns - base;
}

}  // namespace kvrec
