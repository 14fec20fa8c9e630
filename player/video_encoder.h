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

  // Encodes `picture` as frame number `index`; null `picture` drains the encoder.
  Status Encode(AVFrame* picture, int64_t index, const PacketSink& sink);

 private:
  media::CodecContextPtr context_;
  media::PacketPtr packet_;
};

}  // namespace player
