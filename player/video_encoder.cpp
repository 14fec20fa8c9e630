#include "player/video_encoder.h"

#include "media/av_error.h"
#include "media/encoder_drain.h"

namespace player {

Status VideoEncoder::Open(const ExportPlan& plan, bool global_header) {
  context_.reset(avcodec_alloc_context3(plan.encoder));
  packet_.reset(av_packet_alloc());
  if (!context_ || !packet_) return Fail("out of memory");
  AVCodecContext* c = context_.get();
  c->width = plan.width;
  c->height = plan.height;
  c->pix_fmt = plan.pixel_format;
  c->framerate = plan.frame_rate;
  c->time_base = av_inv_q(plan.frame_rate);
  c->sample_aspect_ratio = {1, 1};
  if (plan.gop > 0) {
    c->gop_size = plan.gop;
    // Microsoft Video 1 writes a key frame after every `keyint_min` other frames and ignores
    // the group size.
    if (plan.encoder->id == AV_CODEC_ID_MSVIDEO1) c->keyint_min = plan.gop - 1;
  }
  if (plan.bit_rate > 0) {
    c->bit_rate = plan.bit_rate;
  } else if (plan.qscale > 0) {
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = plan.qscale * FF_QP2LAMBDA;
  }
  if (global_header) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  c->thread_count = 0;  // as many as the encoder can use
  int error = avcodec_open2(c, plan.encoder, nullptr);
  if (error < 0) {
    return Fail(std::string("the ") + plan.encoder->name + " encoder cannot be opened for " +
                std::to_string(plan.width) + "x" + std::to_string(plan.height) + ": " +
                media::AvErrorText(error));
  }
  return {};
}

Status VideoEncoder::Encode(AVFrame* picture, int64_t index, const PacketSink& sink) {
  if (picture != nullptr) {
    picture->pts = index;
    picture->pict_type = AV_PICTURE_TYPE_NONE;
    // At constant quality the encoders take each frame's own quality; a frame without one
    // would be encoded at the best quantiser whatever the settings say.
    picture->quality = (context_->flags & AV_CODEC_FLAG_QSCALE) != 0 ? context_->global_quality : 0;
  }
  int error = avcodec_send_frame(context_.get(), picture);
  if (error < 0 && error != AVERROR_EOF) {
    return Fail(std::string("the ") + context_->codec->name + " encoder failed: " + media::AvErrorText(error));
  }
  Status written;
  error = media::DrainEncoder(context_.get(), packet_.get(), [&](AVPacket* packet) {
    written = sink(packet);
    return written.ok();
  });
  if (error < 0) {
    return Fail(std::string("the ") + context_->codec->name + " encoder failed: " + media::AvErrorText(error));
  }
  return written;
}

}  // namespace player
