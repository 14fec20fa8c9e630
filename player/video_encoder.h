// Encoding: one video encoder set up from an export plan, turning pictures into packets.
#pragma once

#include <functional>

#include "media/av_owners.h"
#include "player/export_plan.h"
#include "player/status.h"

namespace player {

class VideoEncoder {
 public:
  // Each packet, its times in the encoder's time base; a non-OK status stops the export.
  using PacketSink = std::function<Status(AVPacket*)>;

  // Opens the encoder; `global_header` when the container keeps codec headers apart.
  Status Open(const ExportPlan& plan, bool global_header);
  const AVCodecContext* context() const { return context_.get(); }

  // Encodes `picture` as frame number `index`; `repeat` when it is the picture of the frame
  // before, unchanged. Null `picture` drains the encoder.
  Status Encode(AVFrame* picture, int64_t index, bool repeat, const PacketSink& sink);

 private:
  Status Repeat(int64_t index, const PacketSink& sink);

  media::CodecContextPtr context_;
  media::PacketPtr packet_;
  // Microsoft Video 1: key frames set frame by frame, at each multiple of the interval, and a
  // repeated picture between them written as the skip frame its encoder would write.
  bool skips_repeats_ = false;
  int key_interval_ = 0;
  int64_t last_duration_ = 0;  // of the last packet the encoder wrote
};

// The output key-frame interval of `plan`: its own, or the encoder's default.
int KeyFrameInterval(const ExportPlan& plan);

}  // namespace player
