/*
 * Joins the capture and the encoder into one sound track: Open builds both, Pump moves the sound
 * that has arrived into the encoder, and Finish ends the capture and empties the encoder.
 */
#include "recorder/sound/sound_track.h"

namespace kvrec {

SoundTrackOpen SoundTrack::Open(const SoundSettings& settings, const std::string& server, RecordingTimeSource clock) {
  SoundTrackOpen result;
  SoundCaptureOptions options;
  options.server = server;
  options.sources = ChooseSoundSources(settings);
  options.correct_drift = settings.correct_drift;
  options.clock = std::move(clock);
  // Sound that is switched off returns neither a track nor a reason, which sets it apart from a
  // failure.
  if (options.sources.empty()) return result;
  std::string error;
  // Opened before the capture, so a missing codec is reported without any stream having been
  // started.
  auto encoder = SoundEncoder::Open(&error);
  if (!encoder) {
    result.reason = error;
    return result;
  }
  SoundOpenResult opened = SoundCapture::Open(options);
  result.notes = std::move(opened.notes);
  if (!opened.capture) {
    result.reason = opened.error;
    return result;
  }
  result.track.reset(new SoundTrack(std::move(opened.capture), std::move(encoder)));
  return result;
}

std::string SoundTrack::Pump(const SoundEncoder::Sink& sink) { return encoder_->Encode(capture_->Take(), sink); }

std::string SoundTrack::Finish(int64_t end_ns, const SoundEncoder::Sink& sink) {
  // The capture's last sound has to be queued before Flush, after which the encoder takes no more.
  std::string error = encoder_->Encode(capture_->Finish(end_ns), sink);
  if (!error.empty()) return error;
  return encoder_->Flush(sink);
}

}  // namespace kvrec
