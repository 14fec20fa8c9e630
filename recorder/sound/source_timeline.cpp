#include "recorder/sound/source_timeline.h"

#include <algorithm>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace kvrec {

SourceTimeline::SourceTimeline(bool correct_drift) : correct_drift_(correct_drift) {}

SourceTimeline::~SourceTimeline() { swr_free(&swr_); }

std::string SourceTimeline::Open() {
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  if (swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_FLT, kSoundRate, &stereo, AV_SAMPLE_FMT_FLT, kSoundRate, 0,
                          nullptr) < 0 ||
      swr_ == nullptr) {
    return "the sound resampler could not be made";
  }
  // Resampling from the start, although the rates are equal: turning it on later, at the first
  // stretch, would restart the filter with an audible click.
  av_opt_set_int(swr_, "flags", SWR_FLAG_RESAMPLE, 0);
  if (swr_init(swr_) < 0) return "the sound resampler refused its settings";
  return {};
}

SoundBlock SourceTimeline::Convert(const float* samples, int64_t frames) {
  SoundBlock block;
  block.position = next_position_;
  const int capacity = static_cast<int>(frames + DriftCorrector::kMaxStretchFrames + 256);
  block.samples.resize(static_cast<size_t>(capacity) * kSoundChannels);
  uint8_t* out[] = {reinterpret_cast<uint8_t*>(block.samples.data())};
  std::vector<float> silence;
  if (samples == nullptr && frames > 0) {
    silence.assign(static_cast<size_t>(frames) * kSoundChannels, 0.0f);
    samples = silence.data();
  }
  const uint8_t* in[] = {reinterpret_cast<const uint8_t*>(samples)};
  const int got = swr_convert(swr_, out, capacity, frames > 0 ? in : nullptr, static_cast<int>(frames));
  block.samples.resize(static_cast<size_t>(std::max(got, 0)) * kSoundChannels);
  next_position_ += block.Frames();
  return block;
}

SoundBlock SourceTimeline::Add(const float* samples, int64_t frames, int64_t first_ns) {
  const int64_t measured = FramesOfNs(first_ns);
  if (!started_) {
    started_ = true;
    cut_ = false;
    next_position_ = measured;
    return Convert(samples, frames);
  }
  if (skip_pending_ > 0) {
    // The rest of a jump back: left out before anything is measured again.
    const int64_t skip = std::min(skip_pending_, frames);
    skip_pending_ -= skip;
    stats_.skipped_frames += skip;
    if (samples != nullptr) samples += skip * kSoundChannels;
    frames -= skip;
    first_ns += skip * 1000000000 / kSoundRate;
    if (frames == 0) return {next_position_, {}};
  }
  // Where this block's first frame will come out: after what is out and what the resampler holds.
  const int64_t expected = next_position_ + swr_get_delay(swr_, kSoundRate);
  const int64_t error = FramesOfNs(first_ns) - expected;
  stats_.last_error = error;
  const bool cut = cut_ && correct_drift_;
  cut_ = false;
  const DriftAction action = cut ? corrector_.Close(error) : corrector_.Observe(error, frames);
  stats_.mean_error = corrector_.LastMean();
  if (!correct_drift_) return Convert(samples, frames);

  switch (action.kind) {
    case DriftAction::Kind::kNone:
      break;
    case DriftAction::Kind::kStretch:
      if (swr_set_compensation(swr_, static_cast<int>(action.frames), static_cast<int>(action.over)) >= 0) {
        stats_.stretched_frames += action.frames;
      }
      break;
    case DriftAction::Kind::kInsertSilence: {
      // The silence goes through the resampler too, so its filter runs on without a step.
      SoundBlock gap = Convert(nullptr, action.frames);
      stats_.silence_frames += action.frames;
      SoundBlock rest = Convert(samples, frames);
      gap.samples.insert(gap.samples.end(), rest.samples.begin(), rest.samples.end());
      return gap;
    }
    case DriftAction::Kind::kSkip: {
      const int64_t skip = std::min(action.frames, frames);
      stats_.skipped_frames += skip;
      skip_pending_ = action.frames - skip;
      if (samples != nullptr) samples += skip * kSoundChannels;
      return Convert(samples, frames - skip);
    }
  }
  return Convert(samples, frames);
}

}  // namespace kvrec
