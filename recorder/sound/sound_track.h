// The recording's sound track: the capture the sound values choose, feeding the movie's sound
// encoder. The recording's thread pumps it now and then (each frame tick will do) and finishes
// it at the stop; the packets come out with times in 1/48000 s of recording time, for the movie
// writer to put beside the pictures.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "recorder/sound/sound_capture.h"
#include "recorder/sound/sound_encoder.h"
#include "recorder/sound/sound_settings.h"

namespace kvrec {

class SoundTrack;

struct SoundTrackOpen {
  std::unique_ptr<SoundTrack> track;  // null: the recording has no sound; `reason` says why
  std::string reason;                 // empty when sound is off in the settings
  std::vector<std::string> notes;     // for the log: sources left out of a mix that records
};

class SoundTrack {
 public:
  // `server`: the sound server's address (empty: PULSE_SERVER, else the user's).
  static SoundTrackOpen Open(const SoundSettings& settings, const std::string& server, RecordingTimeSource clock);

  // The codec's settings and header, for the movie's sound stream.
  const AVCodecContext* Codec() const { return encoder_->Context(); }
  // The sources, for the log.
  std::string Describe() const { return capture_->Describe(); }

  // Encodes the sound that has come since the last call.
  std::string Pump(const SoundEncoder::Sink& sink);
  // Encodes the sound up to recording time `end_ns` (the stop's), waiting a moment for its last
  // blocks, and drains the encoder.
  std::string Finish(int64_t end_ns, const SoundEncoder::Sink& sink);
  // Why a source stopped during the recording, once; empty when none did.
  std::string Problem() { return capture_->Problem(); }

 private:
  SoundTrack(std::unique_ptr<SoundCapture> capture, std::unique_ptr<SoundEncoder> encoder)
      : capture_(std::move(capture)), encoder_(std::move(encoder)) {}

  std::unique_ptr<SoundCapture> capture_;
  std::unique_ptr<SoundEncoder> encoder_;
};

}  // namespace kvrec
