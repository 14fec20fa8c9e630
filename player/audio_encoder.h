// The audio of an export: the movie's decoded sound resampled to what the encoder takes, cut into
// the encoder's frame size and encoded. AVI takes MP3 or PCM (SoundCompressFormat 85 or 1), WMV
// WMA2, and SWF MP3 only, at 44100, 22050 or 11025 Hz.
#pragma once

#include <functional>

#include "media/av_owners.h"
#include "player/export_settings.h"
#include "player/status.h"

namespace player {

class AudioEncoder {
 public:
  using PacketSink = std::function<Status(AVPacket*)>;

  // Opens the encoder for the movie's sound `source` (a decoder's parameters).
  Status Open(ExportKind kind, int sound_format, const AVCodecContext* source, bool global_header);
  const AVCodecContext* context() const { return context_.get(); }

  // The movie time (ms) of the export's first picture: the sound's time zero.
  void SetStart(int64_t start_ms) { start_ms_ = start_ms; }

  // Adds decoded sound of movie time `time_ms` (MovieReader::kNoTime: right after the sound
  // before it). Sound is placed by its time, not by the order it arrives in: what lies before
  // the first picture is cut off, a gap is filled with silence and an overlap dropped, so
  // picture and sound stay together however late the decoder delivers the pictures. Null
  // drains everything held.
  Status Encode(const AVFrame* sound, int64_t time_ms, const PacketSink& sink);

 private:
  Status EncodeFrames(bool final, const PacketSink& sink);
  Status Align(int64_t time_ms);
  void Queue(uint8_t** samples, int count);

  media::CodecContextPtr context_;
  media::SwrPtr resampler_;
  media::AudioFifoPtr fifo_;
  media::FramePtr frame_;
  media::PacketPtr packet_;
  int64_t next_pts_ = 0;
  int64_t start_ms_ = 0;
  int64_t queued_ = 0;   // output samples placed on the time line so far
  int64_t to_drop_ = 0;  // output samples still to cut off
  int64_t shift_ = 0;    // output samples by which damaged time stamps were moved
  int64_t priming_ = 0;  // the encoder's priming still to stand in for the first queued samples
};

}  // namespace player
