#include "movie_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <memory>

namespace rectest {
namespace {

constexpr int kTile = 32;
constexpr int kBits = 16;

// The clock strip of a decoded frame in planar GBR (the decoder's form of lossless RGB H.264).
int ReadClock(const AVFrame* frame) {
  if (frame->format != AV_PIX_FMT_GBRP || frame->width < kTile * kBits || frame->height < kTile) return -1;
  int value = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    const uint8_t green = frame->data[0][(kTile / 2) * frame->linesize[0] + bit * kTile + kTile / 2];
    const uint8_t blue = frame->data[1][(kTile / 2) * frame->linesize[1] + bit * kTile + kTile / 2];
    if ((green > 200) != (blue > 200) || (green > 50 && green < 200)) return -1;  // no strip here
    value = (value << 1) | (green > 200 ? 1 : 0);
  }
  return value;
}

}  // namespace

Movie ReadMovie(const std::string& path) {
  Movie movie;
  AVFormatContext* raw = nullptr;
  const std::string url = "file:" + path;
  if (avformat_open_input(&raw, url.c_str(), nullptr, nullptr) < 0) {
    movie.error = "cannot open " + path;
    return movie;
  }
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(raw, [](AVFormatContext* p) { avformat_close_input(&p); });
  if (avformat_find_stream_info(input.get(), nullptr) < 0 || input->nb_streams < 1) {
    movie.error = "no stream in " + path;
    return movie;
  }
  for (const AVDictionaryEntry* e = nullptr; (e = av_dict_get(input->metadata, "", e, AV_DICT_IGNORE_SUFFIX));) {
    movie.tags[e->key] = e->value;
  }
  AVStream* stream = input->streams[0];
  movie.finished = av_dict_get(stream->metadata, "DURATION", nullptr, 0) != nullptr;
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) {
    movie.error = "no decoder";
    return movie;
  }
  movie.codec = codec->name;
  movie.width = stream->codecpar->width;
  movie.height = stream->codecpar->height;
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(avcodec_alloc_context3(codec),
                                                                     [](AVCodecContext* p) { avcodec_free_context(&p); });
  avcodec_parameters_to_context(decoder.get(), stream->codecpar);
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
    movie.error = "decoder refused the stream";
    return movie;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(decoder.get(), frame) >= 0) {
      const int64_t ts = frame->best_effort_timestamp;
      movie.frames.push_back({av_rescale_q(ts, stream->time_base, {1, 1000}), ReadClock(frame)});
    }
  };
  while (av_read_frame(input.get(), packet) >= 0) {
    if (packet->stream_index == 0 && avcodec_send_packet(decoder.get(), packet) < 0) movie.error = "a packet did not decode";
    av_packet_unref(packet);
    drain();
  }
  avcodec_send_packet(decoder.get(), nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  return movie;
}

}  // namespace rectest
