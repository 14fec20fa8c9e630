// Scaling: puts each decoded movie frame, scaled and converted to the encoder's pixel format,
// into the content rectangle of an output picture whose border holds the padding colour.
#pragma once

#include <vector>

#include "media/av_owners.h"
#include "player/export_plan.h"
#include "player/status.h"

namespace player {

class FrameScaler {
 public:
  // Prepares the first output picture of `plan` (its padding filled in).
  Status Init(const ExportPlan& plan);
  // Draws `source` into an output picture and returns it; null on failure (logged). The
  // picture stays owned by the scaler. An encoder may keep a reference to a picture it was
  // given: the next one is drawn into a picture no encoder holds, so the scaler keeps a few,
  // each with its padding filled in once.
  AVFrame* Draw(const AVFrame* source);
  // The picture drawn last, to encode it again unchanged.
  AVFrame* picture() { return current_; }

 private:
  AVFrame* WritablePicture();
  Status AddPicture();

  ExportPlan plan_;
  std::vector<media::FramePtr> pictures_;
  AVFrame* current_ = nullptr;
  media::SwsPtr sws_;
};

}  // namespace player
