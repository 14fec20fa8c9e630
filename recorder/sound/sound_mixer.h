// Mixes the sound of one or more sources (the computer's own sound and a microphone) into the
// movie's one track. Each source hands in blocks placed on the recording's timeline; the mixer
// gives out one contiguous run of sound, summed frame by frame and kept within [-1, 1]. It gives
// out a stretch only once every source has delivered it, except that a source lagging more than
// `max_lag_frames` behind the others (or ended) is taken as silent there, so one stalled device
// cannot hold the recording's sound back. Sound that comes for a stretch already given out is
// dropped. Not thread-safe: the capture serialises its calls.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "recorder/sound/sound_block.h"

namespace kvrec {

class SoundMixer {
 public:
  SoundMixer(int sources, int64_t max_lag_frames);

  void Add(int source, const SoundBlock& block);
  // The source delivers nothing more (it failed): it is no longer waited for.
  void End(int source);

  // The mixed sound from where the last one ended up to where every source has delivered, or
  // (`all`) up to the end of what any source has delivered. Empty when there is nothing new.
  SoundBlock Take(bool all = false);

 private:
  struct Source {
    int64_t start = 0;          // position of samples.front()
    std::deque<float> samples;  // interleaved
    bool seen = false;          // has delivered something
    bool ended = false;
    int64_t End() const { return start + static_cast<int64_t>(samples.size()) / kSoundChannels; }
  };

  std::vector<Source> sources_;
  int64_t max_lag_;
  bool started_ = false;
  int64_t next_ = 0;  // position of the next frame given out
};

}  // namespace kvrec
