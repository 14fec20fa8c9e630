#include "recorder/encoder.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace kvrec {

VideoEncoder::VideoEncoder(CodecContextPtr context)
    : context_(std::move(context)), frame_(av_frame_alloc()), packet_(av_packet_alloc()) {}

std::unique_ptr<VideoEncoder> VideoEncoder::Open(int width, int height, int keyframe_interval, std::string* error) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264rgb");
  if (codec == nullptr) {
    *error = "the H.264 RGB encoder (libx264rgb) is not available";
    return nullptr;
  }
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) {
    *error = "out of memory";
    return nullptr;
  }
  context->width = width;
  context->height = height;
  context->pix_fmt = AV_PIX_FMT_BGR0;
  context->time_base = {1, 1000};
  context->gop_size = keyframe_interval;
  context->max_b_frames = 0;
  context->thread_count = 1;
  // Matroska keeps the codec's setup in its track header, not in each key frame.
  context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(context->priv_data, "preset", "ultrafast", 0);
  av_opt_set(context->priv_data, "qp", "0", 0);
  const int opened = avcodec_open2(context.get(), codec, nullptr);
  if (opened < 0) {
    *error = "the H.264 encoder refused " + std::to_string(width) + "x" + std::to_string(height) + ": " +
             AvErrorText(opened);
    return nullptr;
  }
  std::unique_ptr<VideoEncoder> encoder(new VideoEncoder(std::move(context)));
  if (!encoder->frame_ || !encoder->packet_) {
    *error = "out of memory";
    return nullptr;
  }
  return encoder;
}

std::string VideoEncoder::Encode(const FrameView& frame, int64_t pts_ms, const PacketSink& sink) {
  AVFrame* f = frame_.get();
  av_frame_unref(f);
  f->format = AV_PIX_FMT_BGR0;
  f->width = frame.width;
  f->height = frame.height;
  // The frame points into the capture's buffer without a copy: a buffer reference that frees
  // nothing. The encoder takes the picture in before Drain returns (one thread, no delay).
  const size_t bytes = static_cast<size_t>(frame.stride) * static_cast<size_t>(frame.height);
  f->buf[0] = av_buffer_create(const_cast<uint8_t*>(frame.pixels), bytes, [](void*, uint8_t*) {}, nullptr,
                               AV_BUFFER_FLAG_READONLY);
  if (f->buf[0] == nullptr) return "out of memory";
  f->data[0] = const_cast<uint8_t*>(frame.pixels);
  f->linesize[0] = frame.stride;
  f->pts = pts_ms;
  const int sent = avcodec_send_frame(context_.get(), f);
  if (sent < 0) return "the encoder refused a frame: " + AvErrorText(sent);
  std::string error = Drain(sink);
  av_frame_unref(f);
  return error;
}

std::string VideoEncoder::Flush(const PacketSink& sink) {
  const int sent = avcodec_send_frame(context_.get(), nullptr);
  if (sent < 0 && sent != AVERROR_EOF) return "the encoder could not be drained: " + AvErrorText(sent);
  return Drain(sink);
}

std::string VideoEncoder::Drain(const PacketSink& sink) {
  for (;;) {
    const int got = avcodec_receive_packet(context_.get(), packet_.get());
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
    if (got < 0) return "the encoder failed: " + AvErrorText(got);
    std::string error = sink(packet_.get());
    av_packet_unref(packet_.get());
    if (!error.empty()) return error;
  }
}

}  // namespace kvrec
