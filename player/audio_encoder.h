// The audio of an export: the movie's decoded sound resampled to what the encoder takes, cut into
// the encoder's frame size and encoded. AVI takes MP3 or PCM (SoundCompressFormat 85 or 1), WMV
// WMA2, and SWF MP3 only, at 44100, 22050 or 11025 Hz.
#pragma once

#include <functional>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include "player/av_ptr.h"
#include "player/export_settings.h"
#include "player/status.h"

namespace player {

struct SwrDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct AudioFifoDeleter {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

class AudioEncoder {
 public:
  using PacketSink = std::function<Status(AVPacket*)>;

  // Opens the encoder for the movie's sound `source` (a decoder's parameters).
  Status Open(ExportKind kind, int sound_format, const AVCodecContext* source, bool global_header);
  const AVCodecContext* context() const { return context_.get(); }

  // Adds decoded sound; null drains everything held.
  Status Encode(const AVFrame* sound, const PacketSink& sink);

 private:
  Status EncodeFrames(bool final, const PacketSink& sink);

  CodecContextPtr context_;
  std::unique_ptr<SwrContext, SwrDeleter> resampler_;
  std::unique_ptr<AVAudioFifo, AudioFifoDeleter> fifo_;
  FramePtr frame_;
  PacketPtr packet_;
  int64_t next_pts_ = 0;
};

}  // namespace player
