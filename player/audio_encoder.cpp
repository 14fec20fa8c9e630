#include "player/audio_encoder.h"

#include <algorithm>
#include <cstdlib>

#include "media/av_error.h"
#include "media/encoder_drain.h"
#include "player/movie_reader.h"

namespace player {

namespace {

// Sound whose time differs from where it falls by at most this is taken as it comes.
constexpr int64_t kToleranceMs = 20;
// A time stamp further off than this is damaged (the picture's longest hold, too).
constexpr int64_t kLongestGapMs = 10000;

// The sample format of the list nearest to planar float, which the encoders here prefer.
AVSampleFormat PickSampleFormat(const AVCodec* codec) {
  const AVSampleFormat* formats = codec->sample_fmts;
  if (formats == nullptr) return AV_SAMPLE_FMT_S16;
  for (const AVSampleFormat* f = formats; *f != AV_SAMPLE_FMT_NONE; ++f) {
    if (*f == AV_SAMPLE_FMT_FLTP) return *f;
  }
  return formats[0];
}

// The rate nearest to `wanted` that the container and the encoder both take.
int PickSampleRate(ExportKind kind, const AVCodec* codec, int wanted) {
  if (kind == ExportKind::kFlash) {
    // SWF holds MP3 at 11025, 22050 or 44100 Hz only.
    return wanted > 22050 ? 44100 : wanted > 11025 ? 22050 : 11025;
  }
  // PCM takes any rate; an encoder that lists no rates (WMA) takes the usual ones up to 48 kHz.
  static constexpr int kUsualRates[] = {48000, 44100, 32000, 22050, 16000, 11025, 8000, 0};
  if (codec->id == AV_CODEC_ID_PCM_S16LE) return wanted;
  const int* rates = codec->supported_samplerates != nullptr ? codec->supported_samplerates : kUsualRates;
  int best = rates[0];
  for (const int* r = rates; *r != 0; ++r) {
    if (std::abs(*r - wanted) < std::abs(best - wanted)) best = *r;
  }
  return best;
}

}  // namespace

Status AudioEncoder::Open(ExportKind kind, int sound_format, const AVCodecContext* source,
                          bool global_header) {
  AVCodecID id = AV_CODEC_ID_MP3;
  if (kind == ExportKind::kWmv) id = AV_CODEC_ID_WMAV2;
  if (kind == ExportKind::kAvi && sound_format == 1) id = AV_CODEC_ID_PCM_S16LE;
  const AVCodec* codec = avcodec_find_encoder(id);
  if (codec == nullptr) {
    return Fail(std::string("no encoder for the sound codec ") + avcodec_get_name(id));
  }
  context_.reset(avcodec_alloc_context3(codec));
  packet_.reset(av_packet_alloc());
  frame_.reset(av_frame_alloc());
  if (!context_ || !packet_ || !frame_) return Fail("out of memory");
  AVCodecContext* c = context_.get();
  c->sample_fmt = PickSampleFormat(codec);
  c->sample_rate = PickSampleRate(kind, codec, source->sample_rate);
  const int channels = std::clamp(source->ch_layout.nb_channels, 1, 2);
  av_channel_layout_default(&c->ch_layout, channels);
  c->time_base = {1, c->sample_rate};
  if (id != AV_CODEC_ID_PCM_S16LE) c->bit_rate = 128000;
  if (global_header) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int error = avcodec_open2(c, codec, nullptr);
  if (error < 0) {
    return Fail(std::string("the ") + codec->name + " sound encoder cannot be opened: " + media::AvErrorText(error));
  }
  // A layout the movie leaves unspecified is taken as the usual one for its channel count.
  AVChannelLayout in_layout{};
  if (source->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&in_layout, source->ch_layout.nb_channels);
  } else if (av_channel_layout_copy(&in_layout, &source->ch_layout) < 0) {
    return Fail("out of memory");
  }
  SwrContext* swr = nullptr;
  error = swr_alloc_set_opts2(&swr, &c->ch_layout, c->sample_fmt, c->sample_rate, &in_layout,
                              source->sample_fmt, source->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  resampler_.reset(swr);
  if (error < 0 || swr_init(swr) < 0) return Fail("the movie's sound cannot be resampled");
  fifo_.reset(av_audio_fifo_alloc(c->sample_fmt, channels, 4096));
  if (!fifo_) return Fail("out of memory");
  // An encoder that primes (MP3) puts sound of its own before the first sample, and a decoder
  // hands it out unless the container says to skip it, which AVI and SWF cannot: the sound
  // would come that much late, and a muxer that moves every stream past a negative time moves
  // the pictures too. So the priming stands in for the first samples of the time line, which
  // are left out, and the frames' times start after it: the packets' times start at zero.
  priming_ = c->initial_padding;
  next_pts_ = priming_;
  return {};
}

Status AudioEncoder::Align(int64_t time_ms) {
  const AVCodecContext* c = context_.get();
  const int64_t rate = c->sample_rate;
  const int64_t expected = queued_ - to_drop_;
  int64_t drift = (time_ms - start_ms_) * rate / 1000 + shift_ - expected;
  // Small differences are the rounding of millisecond times; a jump of more than the longest
  // gap is a damaged time stamp, and the sound follows on from where it was. Sound from before
  // the first picture is cut off however long it is, and the first sound is placed exactly:
  // a track that starts a few milliseconds after the first picture keeps that distance.
  const bool first = queued_ == 0 && to_drop_ == 0;
  if (drift > kLongestGapMs * rate / 1000 || (!first && -drift > kLongestGapMs * rate / 1000)) {
    shift_ -= drift;
    drift = 0;
  }
  const int64_t tolerance = first ? 0 : kToleranceMs * rate / 1000;
  if (drift < -tolerance) {
    to_drop_ += -drift;
  } else if (drift > tolerance) {
    // Silence up to the sound's time, in pieces of a frame.
    const int channels = c->ch_layout.nb_channels;
    uint8_t** silence = nullptr;
    constexpr int kPiece = 4096;
    if (av_samples_alloc_array_and_samples(&silence, nullptr, channels, kPiece, c->sample_fmt, 0) < 0) {
      return Fail("out of memory");
    }
    av_samples_set_silence(silence, 0, kPiece, channels, c->sample_fmt);
    for (int64_t left = drift; left > 0; left -= kPiece) {
      Queue(silence, static_cast<int>(std::min<int64_t>(left, kPiece)));
    }
    av_freep(&silence[0]);
    av_freep(&silence);
  }
  return {};
}

// Adds resampled samples at the end of the time line, cutting off what is still to be dropped.
void AudioEncoder::Queue(uint8_t** samples, int count) {
  av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(samples), count);
  const int dropped = static_cast<int>(std::min<int64_t>(to_drop_, av_audio_fifo_size(fifo_.get())));
  av_audio_fifo_drain(fifo_.get(), dropped);
  to_drop_ -= dropped;
  queued_ += count - dropped;
  const int primed = static_cast<int>(std::min<int64_t>(priming_, av_audio_fifo_size(fifo_.get())));
  av_audio_fifo_drain(fifo_.get(), primed);
  priming_ -= primed;
}

Status AudioEncoder::Encode(const AVFrame* sound, int64_t time_ms, const PacketSink& sink) {
  AVCodecContext* c = context_.get();
  if (sound != nullptr && time_ms != MovieReader::kNoTime) {
    Status aligned = Align(time_ms);
    if (!aligned.ok()) return aligned;
  }
  // Resample into the queue: the samples of `sound` plus what the resampler held back.
  const int in_samples = sound != nullptr ? sound->nb_samples : 0;
  const int room = swr_get_out_samples(resampler_.get(), in_samples);
  if (room > 0) {
    uint8_t** buffer = nullptr;
    if (av_samples_alloc_array_and_samples(&buffer, nullptr, c->ch_layout.nb_channels, room,
                                           c->sample_fmt, 0) < 0) {
      return Fail("out of memory");
    }
    const int got = swr_convert(resampler_.get(), buffer, room,
                                sound != nullptr ? const_cast<const uint8_t**>(sound->extended_data) : nullptr,
                                in_samples);
    if (got > 0) Queue(buffer, got);
    av_freep(&buffer[0]);
    av_freep(&buffer);
    if (got < 0) return Fail("the movie's sound cannot be resampled");
  }
  return EncodeFrames(sound == nullptr, sink);
}

Status AudioEncoder::EncodeFrames(bool final, const PacketSink& sink) {
  AVCodecContext* c = context_.get();
  const int frame_size = c->frame_size > 0 ? c->frame_size : 1024;
  auto receive = [&]() -> Status {
    Status written;
    const int error = media::DrainEncoder(c, packet_.get(), [&](AVPacket* packet) {
      written = sink(packet);
      return written.ok();
    });
    if (error < 0) return Fail("the sound encoder failed: " + media::AvErrorText(error));
    return written;
  };
  while (av_audio_fifo_size(fifo_.get()) >= frame_size ||
         (final && av_audio_fifo_size(fifo_.get()) > 0)) {
    const int n = std::min(frame_size, av_audio_fifo_size(fifo_.get()));
    av_frame_unref(frame_.get());
    frame_->nb_samples = n;
    frame_->format = c->sample_fmt;
    frame_->sample_rate = c->sample_rate;
    av_channel_layout_copy(&frame_->ch_layout, &c->ch_layout);
    if (av_frame_get_buffer(frame_.get(), 0) < 0) return Fail("out of memory");
    av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->data), n);
    frame_->pts = next_pts_;
    next_pts_ += n;
    int error = avcodec_send_frame(c, frame_.get());
    if (error < 0) return Fail("the sound encoder failed: " + media::AvErrorText(error));
    Status status = receive();
    if (!status.ok()) return status;
  }
  if (!final) return {};
  avcodec_send_frame(c, nullptr);
  return receive();
}

}  // namespace player
