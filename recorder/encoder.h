// The video encoder of the movie: the movie format's video settings (media/movie_format.h) from
// bgr0 frames, time stamps in milliseconds. One thread: the encoder's output follows its input
// without a delay of several frames.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "media/av_owners.h"
#include "recorder/capture.h"

namespace kvrec {

// Receives each finished packet; returns an error text to stop, or empty.
using PacketSink = std::function<std::string(AVPacket*)>;

class VideoEncoder {
 public:
  // An encoder for frames of `width` x `height` with a key frame every `keyframe_interval`
  // frames; null with `*error` set when the codec is missing or refuses the settings.
  static std::unique_ptr<VideoEncoder> Open(int width, int height, int keyframe_interval, std::string* error);

  // Encodes one frame shown at `pts_ms` and hands the packets that come out to `sink`.
  std::string Encode(const FrameView& frame, int64_t pts_ms, const PacketSink& sink);
  // Drains the encoder at the end of the recording.
  std::string Flush(const PacketSink& sink);

  const AVCodecContext* Context() const { return context_.get(); }

 private:
  explicit VideoEncoder(media::CodecContextPtr context);
  std::string Drain(const PacketSink& sink);

  media::CodecContextPtr context_;
  media::FramePtr frame_;
  media::PacketPtr packet_;
};

}  // namespace kvrec
