/*
 * Turns blocks of float sound into FLAC packets for a sink. Encode places each block on the track
 * by its position, converts it to 16 bits and queues it in pending_; SendFrames cuts the queue
 * into codec frames and Drain hands on the packets that result. next_position_ is the end of what
 * was queued, pending_position_ the start of what still waits. Flush comes last, since it puts the
 * codec into its draining state.
 */
#include "recorder/sound/sound_encoder.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "media/av_error.h"

namespace kvrec {

SoundEncoder::SoundEncoder(media::CodecContextPtr context)
    : context_(std::move(context)), frame_(av_frame_alloc()), packet_(av_packet_alloc()) {}

std::unique_ptr<SoundEncoder> SoundEncoder::Open(std::string* error) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FLAC);
  if (codec == nullptr) {
    *error = "the FLAC encoder is not available";
    return nullptr;
  }
  media::CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) {
    *error = "out of memory";
    return nullptr;
  }
  context->sample_fmt = AV_SAMPLE_FMT_S16;
  context->sample_rate = kSoundRate;
  av_channel_layout_default(&context->ch_layout, kSoundChannels);
  context->time_base = {1, kSoundRate};
  context->thread_count = 1;
  // Has to be set before avcodec_open2: it puts the stream header into extradata, which callers
  // read through Context().
  context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int opened = avcodec_open2(context.get(), codec, nullptr);
  if (opened < 0) {
    *error = "the FLAC encoder refused 48 kHz stereo: " + media::AvErrorText(opened);
    return nullptr;
  }
  std::unique_ptr<SoundEncoder> encoder(new SoundEncoder(std::move(context)));
  if (!encoder->frame_ || !encoder->packet_) {
    *error = "out of memory";
    return nullptr;
  }
  return encoder;
}

std::string SoundEncoder::Encode(const SoundBlock& block, const Sink& sink) {
  // Returns before started_ is set, so an empty block cannot fix where the track starts.
  if (block.samples.empty()) return {};
  if (!started_) {
    started_ = true;
    next_position_ = pending_position_ = block.position;
  }
  // With next_position_ at 1000, a block at 1200 first queues 200 frames of silence (400 samples),
  // while a 480-frame block at 900 loses its first 100 frames and moves the end to 1380. A block
  // wholly in the past is skipped entirely.
  int64_t skip = 0;
  if (block.position > next_position_) {
    pending_.insert(pending_.end(), static_cast<size_t>((block.position - next_position_) * kSoundChannels), 0);
  } else {
    skip = std::min(next_position_ - block.position, block.Frames());
  }
  for (size_t i = static_cast<size_t>(skip * kSoundChannels); i < block.samples.size(); ++i) {
    // The clamp keeps the scaled value within -32767 to 32767, so the cast to int16_t cannot
    // overflow.
    const float v = std::clamp(block.samples[i], -1.0f, 1.0f);
    pending_.push_back(static_cast<int16_t>(std::lrint(v * 32767.0f)));
  }
  next_position_ = std::max(next_position_, block.End());
  // Integer division leaves the incomplete codec frame queued: at a frame_size of 4608, 10000
  // waiting frames send 9216 and keep 784.
  const int64_t whole = static_cast<int64_t>(pending_.size()) / kSoundChannels / context_->frame_size;
  return SendFrames(whole * context_->frame_size, sink);
}

std::string SoundEncoder::Flush(const Sink& sink) {
  std::string error = SendFrames(static_cast<int64_t>(pending_.size()) / kSoundChannels, sink);
  if (!error.empty()) return error;
  // A null frame starts draining. AVERROR_EOF means that it had already begun, so a repeated Flush
  // is no error.
  const int sent = avcodec_send_frame(context_.get(), nullptr);
  if (sent < 0 && sent != AVERROR_EOF) return "the sound encoder could not be drained: " + media::AvErrorText(sent);
  return Drain(sink);
}

// Sends the first `count` pending frames in codec frames (the last may be shorter).
std::string SoundEncoder::SendFrames(int64_t count, const Sink& sink) {
  int64_t sent_frames = 0;
  while (sent_frames < count) {
    const int n = static_cast<int>(std::min<int64_t>(context_->frame_size, count - sent_frames));
    AVFrame* f = frame_.get();
    // Clears the fields as well as the buffer, so format, rate, size and layout are set again for
    // each frame. The new buffer leaves alone any data the encoder still references.
    av_frame_unref(f);
    f->format = AV_SAMPLE_FMT_S16;
    f->sample_rate = kSoundRate;
    f->nb_samples = n;
    av_channel_layout_copy(&f->ch_layout, &context_->ch_layout);
    if (av_frame_get_buffer(f, 0) < 0) return "out of memory";
    std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(sent_frames * kSoundChannels), n * kSoundChannels,
                reinterpret_cast<int16_t*>(f->data[0]));
    // pending_position_ moves only after the loop, so the offset within this call is added here.
    f->pts = pending_position_ + sent_frames;
    const int accepted = avcodec_send_frame(context_.get(), f);
    if (accepted < 0) return "the sound encoder refused a frame: " + media::AvErrorText(accepted);
    sent_frames += n;
    // Packets are taken out after every frame, because the encoder can refuse input while its
    // output waits.
    std::string error = Drain(sink);
    if (!error.empty()) return error;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count * kSoundChannels));
  pending_position_ += count;
  return {};
}

std::string SoundEncoder::Drain(const Sink& sink) {
  for (;;) {
    const int got = avcodec_receive_packet(context_.get(), packet_.get());
    // EAGAIN means the encoder wants more input, EOF that it is fully drained; both end the loop
    // normally.
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
    if (got < 0) return "the sound encoder failed: " + media::AvErrorText(got);
    std::string error = sink(packet_.get());
    // Runs before the sink's error is looked at, so the packet is released either way. A sink that
    // keeps the data needs its own reference.
    av_packet_unref(packet_.get());
    if (!error.empty()) return error;
  }
}

}  // namespace kvrec
