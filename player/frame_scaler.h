// Scaling: puts each decoded movie frame, scaled and converted to the encoder's pixel format,
// into the content rectangle of an output picture whose border holds the padding colour.
#pragma once

#include "media/av_owners.h"
#include "player/export_plan.h"
#include "player/status.h"

namespace player {

class FrameScaler {
 public:
  // Prepares the output picture of `plan` (padding filled in once).
  Status Init(const ExportPlan& plan);
  // Draws `source` into the output picture and returns it; null on failure (logged). The
  // picture stays owned by the scaler; an encoder holding a reference to the previous picture
  // keeps it, since the picture is made writable (copied when shared) before drawing.
  AVFrame* Draw(const AVFrame* source);
  // The picture drawn last, to encode it again unchanged.
  AVFrame* picture() { return picture_.get(); }

 private:
  ExportPlan plan_;
  media::FramePtr picture_;
  media::SwsPtr sws_;
};

}  // namespace player
