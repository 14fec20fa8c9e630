#include "test_movie.h"

#include <cmath>
#include <memory>
#include <numbers>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace playertest {

namespace {

struct FormatFree {
  void operator()(AVFormatContext* c) const {
    if (c->pb != nullptr) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

void DrawPattern(AVFrame* frame, int index, bool detail) {
  for (int y = 0; y < frame->height; ++y) {
    uint8_t* row = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
    const int tile_row = y * kPatternRows / frame->height;
    for (int x = 0; x < frame->width; ++x) {
      const int tile = tile_row * kPatternColumns + x * kPatternColumns / frame->width;
      const uint32_t grain = detail ? (static_cast<uint32_t>(x * 7919 ^ y * 104729) * 2654435761u >> 24) % 56 : 0;
      const uint8_t v = static_cast<uint8_t>(((index >> tile) & 1) != 0 ? 255 - grain : grain);
      row[4 * x] = v;
      row[4 * x + 1] = v;
      row[4 * x + 2] = v;
      row[4 * x + 3] = 0;
    }
  }
}

bool Check(int result, const char* what, std::string* error) {
  if (result >= 0) return true;
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(result, text, sizeof text);
  *error = std::string(what) + ": " + text;
  return false;
}

}  // namespace

bool WriteTestMovie(const std::string& path, const TestMovie& movie, std::string* error) {
  av_log_set_level(AV_LOG_ERROR);
  AVFormatContext* raw = nullptr;
  if (!Check(avformat_alloc_output_context2(&raw, nullptr, "matroska", path.c_str()), "muxer", error)) {
    return false;
  }
  std::unique_ptr<AVFormatContext, FormatFree> format(raw);
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264rgb");
  if (codec == nullptr) {
    *error = "no libx264rgb";
    return false;
  }
  std::unique_ptr<AVCodecContext, CodecFree> encoder(avcodec_alloc_context3(codec));
  encoder->width = movie.width;
  encoder->height = movie.height;
  encoder->pix_fmt = AV_PIX_FMT_BGR0;
  encoder->time_base = {1, 1000};
  encoder->thread_count = 1;
  encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (movie.key_interval > 0) {
    encoder->gop_size = movie.key_interval;
    encoder->keyint_min = movie.key_interval;
  }
  av_opt_set(encoder->priv_data, "preset", "ultrafast", 0);
  av_opt_set(encoder->priv_data, "qp", "0", 0);
  if (!Check(avcodec_open2(encoder.get(), codec, nullptr), "encoder", error)) return false;

  AVStream* stream = avformat_new_stream(format.get(), nullptr);
  avcodec_parameters_from_context(stream->codecpar, encoder.get());
  stream->time_base = {1, 1000};
  const int sound_rate = movie.sound_rate;
  constexpr int kChunk = 1024;
  std::unique_ptr<AVCodecContext, CodecFree> sound;
  AVStream* sound_stream = nullptr;
  if (movie.sound) {
    const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    sound.reset(avcodec_alloc_context3(pcm));
    sound->sample_fmt = AV_SAMPLE_FMT_S16;
    sound->sample_rate = sound_rate;
    av_channel_layout_default(&sound->ch_layout, 2);
    sound->time_base = {1, sound_rate};
    if (!Check(avcodec_open2(sound.get(), pcm, nullptr), "sound encoder", error)) return false;
    sound_stream = avformat_new_stream(format.get(), nullptr);
    avcodec_parameters_from_context(sound_stream->codecpar, sound.get());
    sound_stream->time_base = {1, 1000};
  }
  if (!movie.version.empty()) av_dict_set(&format->metadata, "KVR_FORMAT_VERSION", movie.version.c_str(), 0);
  if (movie.write_rate_tag) {
    std::string rate = movie.rate_tag;
    if (rate.empty()) {
      char text[32];
      std::snprintf(text, sizeof text, "%g", movie.frame_rate);
      rate = text;
    }
    av_dict_set(&format->metadata, "KVR_FRAME_RATE", rate.c_str(), 0);
  }
  if (!Check(avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE), "open", error)) return false;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "cluster_time_limit", "1000", 0);
  int header = avformat_write_header(format.get(), &options);
  av_dict_free(&options);
  if (!Check(header, "header", error)) return false;

  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_BGR0;
  frame->width = movie.width;
  frame->height = movie.height;
  if (!Check(av_frame_get_buffer(frame.get(), 0), "frame", error)) return false;
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  auto drain = [&]() -> bool {
    for (;;) {
      int r = avcodec_receive_packet(encoder.get(), packet.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (!Check(r, "encode", error)) return false;
      av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (!Check(av_interleaved_write_frame(format.get(), packet.get()), "write", error)) return false;
    }
  };
  std::unique_ptr<AVFrame, FrameFree> chunk(av_frame_alloc());
  int64_t samples_written = 0;
  // Writes the tone up to `until_ms`.
  auto write_sound = [&](double until_ms) -> bool {
    if (!sound) return true;
    while (static_cast<double>(samples_written) * 1000.0 / sound_rate < until_ms) {
      av_frame_unref(chunk.get());
      chunk->nb_samples = kChunk;
      chunk->format = AV_SAMPLE_FMT_S16;
      chunk->sample_rate = sound_rate;
      av_channel_layout_default(&chunk->ch_layout, 2);
      if (!Check(av_frame_get_buffer(chunk.get(), 0), "sound frame", error)) return false;
      auto* samples = reinterpret_cast<int16_t*>(chunk->data[0]);
      for (int n = 0; n < kChunk; ++n) {
        const double t = static_cast<double>(samples_written + n) / sound_rate;
        const bool quiet = movie.beep_from >= 0 && t * movie.frame_rate < movie.beep_from;
        const auto v = quiet ? int16_t{0} : static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * t));
        samples[2 * n] = v;
        samples[2 * n + 1] = v;
      }
      chunk->pts = samples_written;
      samples_written += kChunk;
      if (!Check(avcodec_send_frame(sound.get(), chunk.get()), "sound", error)) return false;
      for (;;) {
        int r = avcodec_receive_packet(sound.get(), packet.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        if (!Check(r, "sound", error)) return false;
        av_packet_rescale_ts(packet.get(), sound->time_base, sound_stream->time_base);
        packet->stream_index = sound_stream->index;
        if (!Check(av_interleaved_write_frame(format.get(), packet.get()), "write", error)) return false;
      }
    }
    return true;
  };
  for (int i = 0; i < movie.frames; ++i) {
    if (!write_sound(i * 1000.0 / movie.frame_rate)) return false;
    if (movie.left_out.count(i) != 0) continue;
    if (!Check(av_frame_make_writable(frame.get()), "writable", error)) return false;
    DrawPattern(frame.get(), i, movie.detail);
    frame->pts = std::llround(i * 1000.0 / movie.frame_rate);
    if (!Check(avcodec_send_frame(encoder.get(), frame.get()), "send", error) || !drain()) return false;
  }
  if (!write_sound(movie.frames * 1000.0 / movie.frame_rate)) return false;
  if (!Check(avcodec_send_frame(encoder.get(), nullptr), "flush", error) || !drain()) return false;
  return Check(av_write_trailer(format.get()), "trailer", error);
}

int ReadPatternIndex(const uint8_t* gray, int width, int height, int x, int y, int w, int h) {
  (void)height;
  int index = 0;
  for (int tile = 0; tile < kPatternBits; ++tile) {
    const int column = tile % kPatternColumns;
    const int row = tile / kPatternColumns;
    // The middle half of the tile, away from edges that scaling and compression blur.
    const int x0 = x + (4 * column + 1) * w / (4 * kPatternColumns);
    const int x1 = x + (4 * column + 3) * w / (4 * kPatternColumns);
    const int y0 = y + (4 * row + 1) * h / (4 * kPatternRows);
    const int y1 = y + (4 * row + 3) * h / (4 * kPatternRows);
    long sum = 0;
    long count = 0;
    for (int yy = y0; yy < y1; ++yy) {
      for (int xx = x0; xx < x1; ++xx) {
        sum += gray[static_cast<std::ptrdiff_t>(yy) * width + xx];
        ++count;
      }
    }
    const long mean = count > 0 ? sum / count : 128;
    if (mean > 64 && mean < 192) return -1;
    if (mean >= 192) index |= 1 << tile;
  }
  return index;
}

std::vector<int> ExpectedIndices(const TestMovie& movie, double out_rate) {
  std::vector<int> written;
  for (int i = 0; i < movie.frames; ++i) {
    if (movie.left_out.count(i) == 0) written.push_back(i);
  }
  std::vector<int> expected;
  if (written.empty()) return expected;
  const double in_interval = 1000.0 / movie.frame_rate;
  auto time_of = [&](int i) { return static_cast<double>(std::llround(i * in_interval)); };
  const double start = time_of(written.front());
  const double end = time_of(written.back()) + in_interval;
  std::size_t current = 0;
  for (int k = 0;; ++k) {
    const double t = start + k * 1000.0 / out_rate;
    if (t >= end - 1e-6) break;
    while (current + 1 < written.size() && time_of(written[current + 1]) <= t + 1e-6) ++current;
    expected.push_back(written[current]);
  }
  return expected;
}

}  // namespace playertest
