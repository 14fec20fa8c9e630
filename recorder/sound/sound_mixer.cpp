#include "recorder/sound/sound_mixer.h"

#include <algorithm>
#include <limits>

namespace kvrec {

SoundMixer::SoundMixer(int sources, int64_t max_lag_frames)
    : sources_(static_cast<size_t>(sources)), max_lag_(max_lag_frames) {}

void SoundMixer::End(int source) { sources_[static_cast<size_t>(source)].ended = true; }

void SoundMixer::Add(int source, const SoundBlock& block) {
  Source& s = sources_[static_cast<size_t>(source)];
  int64_t position = block.position;
  auto begin = block.samples.begin();
  // Frames before what was given out, or before what this source delivered already, are late.
  const int64_t floor = std::max(started_ ? next_ : std::numeric_limits<int64_t>::min(), s.seen ? s.End() : position);
  if (position < floor) {
    const int64_t late = std::min(floor - position, block.Frames());
    begin += late * kSoundChannels;
    position += late;
  }
  if (begin == block.samples.end()) return;
  if (!s.seen || s.samples.empty()) {
    s.seen = true;
    s.start = position;
  } else if (position > s.End()) {
    // A gap in the source's own sound is silence.
    s.samples.insert(s.samples.end(), static_cast<size_t>(position - s.End()) * kSoundChannels, 0.0f);
  }
  s.samples.insert(s.samples.end(), begin, block.samples.end());
}

SoundBlock SoundMixer::Take(bool all) {
  SoundBlock out;
  int64_t newest = std::numeric_limits<int64_t>::min();
  int64_t oldest_start = std::numeric_limits<int64_t>::max();
  for (const Source& s : sources_) {
    if (!s.seen) continue;
    newest = std::max(newest, s.End());
    if (!s.samples.empty()) oldest_start = std::min(oldest_start, s.start);
  }
  if (newest == std::numeric_limits<int64_t>::min()) return out;
  if (!started_) {
    if (oldest_start == std::numeric_limits<int64_t>::max()) return out;
    started_ = true;
    next_ = oldest_start;
  }
  // Up to where every source that has not ended has delivered, but never more than the lag limit
  // behind the newest sound.
  int64_t end = newest;
  if (!all) {
    for (const Source& s : sources_) {
      if (s.ended) continue;
      // A source that has delivered nothing yet is waited for as one lagging since the start.
      const int64_t delivered = s.seen ? s.End() : next_;
      end = std::min(end, std::max(delivered, newest - max_lag_));
    }
  }
  if (end <= next_) return out;

  out.position = next_;
  out.samples.assign(static_cast<size_t>(end - next_) * kSoundChannels, 0.0f);
  for (Source& s : sources_) {
    // Drop what lies before the stretch given out (a source that lagged and was taken as silent).
    if (s.start < next_) {
      const int64_t drop = std::min<int64_t>(next_ - s.start, static_cast<int64_t>(s.samples.size()) / kSoundChannels);
      s.samples.erase(s.samples.begin(), s.samples.begin() + drop * kSoundChannels);
      s.start = s.samples.empty() ? std::max(s.start + drop, next_) : s.start + drop;
    }
    if (s.samples.empty() || s.start >= end) continue;
    const int64_t from = s.start - next_;
    const int64_t count = std::min(end, s.End()) - s.start;
    for (int64_t i = 0; i < count * kSoundChannels; ++i) {
      out.samples[static_cast<size_t>(from * kSoundChannels + i)] += s.samples[static_cast<size_t>(i)];
    }
    s.samples.erase(s.samples.begin(), s.samples.begin() + count * kSoundChannels);
    s.start += count;
  }
  for (float& v : out.samples) v = std::clamp(v, -1.0f, 1.0f);
  next_ = end;
  return out;
}

}  // namespace kvrec
