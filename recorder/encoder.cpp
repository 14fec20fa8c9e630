/*
 * Turns captured pictures into H.264 packets through libavcodec and passes them to a sink supplied
 * by the caller. Open configures the codec and yields an encoder only when every allocation
 * succeeded. After that comes one Encode per picture and one Flush at the end; both push input
 * into the codec and then let Drain collect what is ready. One frame and one packet are reused
 * across calls, so calls on the same encoder must not overlap. Errors travel back as text, empty
 * meaning success.
 */
#include "recorder/encoder.h"

#include "media/av_error.h"
#include "media/encoder_drain.h"
#include "media/movie_format.h"

namespace kvrec {

using media::AvErrorText;

VideoEncoder::VideoEncoder(media::CodecContextPtr context)
    : context_(std::move(context)), frame_(av_frame_alloc()), packet_(av_packet_alloc()) {}

std::unique_ptr<VideoEncoder> VideoEncoder::Open(int width, int height, int keyframe_interval, std::string* error) {
  const AVCodec* codec = avcodec_find_encoder_by_name(media::kVideoEncoderName);
  if (codec == nullptr) {
    *error = std::string("the H.264 RGB encoder (") + media::kVideoEncoderName + ") is not available";
    return nullptr;
  }
  media::CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) {
    *error = "out of memory";
    return nullptr;
  }
  media::SetVideoEncoderOptions(context.get(), width, height, keyframe_interval);
  const int opened = avcodec_open2(context.get(), codec, nullptr);
  if (opened < 0) {
    *error = "the H.264 encoder refused " + std::to_string(width) + "x" + std::to_string(height) + ": " +
             AvErrorText(opened);
    return nullptr;
  }
  std::unique_ptr<VideoEncoder> encoder(new VideoEncoder(std::move(context)));
  // The constructor cannot report a failed allocation, so its two members are checked here.
  if (!encoder->frame_ || !encoder->packet_) {
    *error = "out of memory";
    return nullptr;
  }
  return encoder;
}

std::string VideoEncoder::Encode(const FrameView& frame, int64_t pts_ms, const PacketSink& sink) {
  AVFrame* f = frame_.get();
  // A call that returned early may have left its picture referenced; this drops it before the
  // fields are set again.
  av_frame_unref(f);
  f->format = media::kVideoPixelFormat;
  f->width = frame.width;
  f->height = frame.height;
  // The frame points into the capture's buffer without a copy: a buffer reference that frees
  // nothing. The encoder takes the picture in before Drain returns (one thread, no delay).
  const size_t bytes = static_cast<size_t>(frame.stride) * static_cast<size_t>(frame.height);
  // A stride of 7680 and a height of 1080 give 8,294,400 bytes. The read-only flag marks the
  // capture's pixels as not writable in place.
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
  // AVERROR_EOF means the codec was already told to finish, so a repeated Flush is no error.
  // Encode cannot be used after it.
  if (sent < 0 && sent != AVERROR_EOF) return "the encoder could not be drained: " + AvErrorText(sent);
  return Drain(sink);
}

std::string VideoEncoder::Drain(const PacketSink& sink) {
  std::string error;
  const int failed = media::DrainEncoder(context_.get(), packet_.get(), [&](AVPacket* packet) {
    // The callback can return only a bool, so the sink's text is kept outside it and returned
    // below.
    error = sink(packet);
    return error.empty();
  });
  if (failed < 0) return "the encoder failed: " + AvErrorText(failed);
  return error;
}

}  // namespace kvrec
