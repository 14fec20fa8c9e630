// What every piece of the sound path shares: the movie's sound layout, a block of samples placed
// on the recording's timeline, and the recording clock as the sound sees it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kvrec {

// The movie's sound: 48 kHz stereo. The sound server converts whatever a device gives into this.
inline constexpr int kSoundRate = 48000;
inline constexpr int kSoundChannels = 2;

// Samples interleaved left, right as floats in [-1, 1], the first frame at `position`: a count
// of frames (1/kSoundRate s) of recording time, pauses taken out.
struct SoundBlock {
  int64_t position = 0;
  std::vector<float> samples;

  int64_t Frames() const { return static_cast<int64_t>(samples.size()) / kSoundChannels; }
  int64_t End() const { return position + Frames(); }
};

// The recording clock: the recording time (ns, pauses taken out) of the instant `ago_ns` before
// now, or nothing when that instant lies before the start, in a pause or after the stop. Sound is
// captured a little before it reaches us, so the capture asks for the time of the instant it was
// taken, not of its arrival. Called from the sound server's thread: it must be safe from any
// thread.
using RecordingTimeSource = std::function<std::optional<int64_t>(int64_t ago_ns)>;

// A time source from a clock that only tells the present (nothing while paused): the instant
// `ago_ns` before now is taken as recorded when the present is, which cuts the sound at a pause
// within the capture's latency (about 10-30 ms).
RecordingTimeSource TimeSourceFromNow(std::function<std::optional<int64_t>()> now);

// Frames in `ns` nanoseconds, rounded to the nearest frame; exact for any recording length.
inline int64_t FramesOfNs(int64_t ns) {
  if (ns < 0) return -FramesOfNs(-ns);
  constexpr int64_t kNsPerSecond = 1000000000;
  return ns / kNsPerSecond * kSoundRate + (ns % kNsPerSecond * kSoundRate + kNsPerSecond / 2) / kNsPerSecond;
}

}  // namespace kvrec
