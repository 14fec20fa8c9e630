// The recording's clock: recording time in milliseconds since the first frame, with the pauses
// taken out. It never goes back: each time it gives is above the last one kept, and a pause is
// one jump of a fixed gap (a frame interval), wherever in the wall clock the resume fell. The
// picture stamps its frames here, and a second stream (sound) reads the same time, so both
// share one origin and one notion of pause.
//
// Time comes from a source of steady nanoseconds: the monotonic clock, or a fake one in tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace kvrec {

class RecordingClock {
 public:
  // Steady nanoseconds: never set back, unaffected by changes to the wall clock.
  using TimeSource = std::function<int64_t()>;
  static int64_t SteadyNowNs();

  // `gap_ms`: how far the first frame after a resume comes after the last one before the pause.
  explicit RecordingClock(int64_t gap_ms, TimeSource now = SteadyNowNs);

  int64_t NowNs() const { return now_(); }
  void SetGap(int64_t gap_ms) { gap_ms_ = gap_ms; }

  // From any thread.
  void Pause();
  void Resume();
  bool Paused() const { return paused_; }
  // The pauses counted so far. A capture reads it before it captures and hands it to Stamp, so
  // that a pause that comes while the screen is copied belongs after that capture.
  uint32_t PauseMark() const { return pauses_; }

  // Pauses made before this (while the recording was starting) are no jump.
  void Begin() { pauses_seen_ = pauses_.load(); }

  // The recording time of a capture made for the steady time `at_ns`, `mark` its PauseMark: 0
  // for the first; after a pause, the gap after the last time kept; else the steady time since
  // the start less the pauses, and at least one above the last time kept.
  int64_t Stamp(int64_t at_ns, uint32_t mark);
  // The capture stamped `ms` (or a time cut back from its stamp) went into the movie; the next
  // stamps come after it.
  void Keep(int64_t ms) { last_kept_ms_ = ms; }
  // The last time kept, -1 before the first.
  int64_t LastKept() const { return last_kept_ms_; }

  // The recording time at the steady time `at_ns` on the timeline of the last stamp, from any
  // thread; -1 before the first stamp.
  int64_t ElapsedMs(int64_t at_ns) const;
  // The same in nanoseconds (for the sound, whose samples are finer than a millisecond).
  int64_t ElapsedNs(int64_t at_ns) const;

 private:
  TimeSource now_;
  int64_t gap_ms_;
  std::atomic<bool> paused_{false};
  std::atomic<uint32_t> pauses_{0};  // counts pauses, so that a short one between two ticks is seen
  uint32_t pauses_seen_ = 0;
  std::atomic<int64_t> base_ns_{-1};  // the steady time of recording time 0 (moved by each pause)
  int64_t last_kept_ms_ = -1;
};

}  // namespace kvrec
