#include "player/video_encoder.h"

#include <algorithm>
#include <climits>

#include "media/av_error.h"
#include "media/encoder_drain.h"
#include "player/repeated_frame.h"

namespace player {

int KeyFrameInterval(const ExportPlan& plan) {
  if (plan.gop > 0) return plan.gop;
  media::CodecContextPtr defaults(avcodec_alloc_context3(plan.encoder));
  if (!defaults) return 12;
  // Microsoft Video 1 writes a key frame after every `keyint_min` other frames.
  if (plan.encoder->id == AV_CODEC_ID_MSVIDEO1) return defaults->keyint_min + 1;
  return std::max(1, defaults->gop_size);
}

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
  if (plan.gop > 0) c->gop_size = plan.gop;
  // Microsoft Video 1 ignores the group size and writes a key frame once `keyint_min` frames
  // followed the last one, a count it restarts at any frame it codes whole. The key frames
  // are set frame by frame instead (Encode), at each multiple of the interval wherever the
  // export starts, so that parts encoded apart and repeated pictures left to SkipFrame keep
  // them where the whole export has them.
  skips_repeats_ = plan.encoder->id == AV_CODEC_ID_MSVIDEO1;
  key_interval_ = KeyFrameInterval(plan);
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

Status VideoEncoder::Repeat(int64_t index, const PacketSink& sink) {
  media::PacketPtr packet(av_packet_alloc());
  if (!packet) return Fail("out of memory");
  Status made = SkipFrame(context_->width, context_->height, packet.get());
  if (!made.ok()) return made;
  packet->pts = packet->dts = index;
  packet->duration = last_duration_;
  return sink(packet.get());
}

Status VideoEncoder::Encode(AVFrame* picture, int64_t index, bool repeat, const PacketSink& sink) {
  if (picture != nullptr) {
    if (skips_repeats_) {
      const bool key = index % key_interval_ == 0;
      if (repeat && !key) return Repeat(index, sink);
      context_->keyint_min = key ? 0 : INT_MAX;
    }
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
    last_duration_ = packet->duration;
    written = sink(packet);
    return written.ok();
  });
  if (error < 0) {
    return Fail(std::string("the ") + context_->codec->name + " encoder failed: " + media::AvErrorText(error));
  }
  return written;
}

}  // namespace player
