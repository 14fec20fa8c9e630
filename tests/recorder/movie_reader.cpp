/*
 * Opens a recording through libavformat, copies the tags and the first stream's codec and size,
 * then decodes that stream to its end. Each decoded frame passes through ReadClock, and its time
 * is rescaled to the movie time base. A failure while opening returns early with the error set and
 * the fields filled so far.
 */
#include "movie_reader.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "media/av_owners.h"
#include "media/movie_format.h"

namespace rectest {
namespace {

constexpr int kTile = 32;
constexpr int kBits = 16;

// The clock strip of a decoded frame in planar GBR (the decoder's form of lossless RGB H.264).
int ReadClock(const AVFrame* frame) {
  if (frame->format != AV_PIX_FMT_GBRP || frame->width < kTile * kBits || frame->height < kTile) return -1;
  int value = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    // Samples the centre of each tile, where its edges cannot blur the value: bit 3 is read at
    // column 3 * 32 + 16 = 112, row 16. In GBRP plane 0 is green and plane 1 is blue.
    const uint8_t green = frame->data[0][(kTile / 2) * frame->linesize[0] + bit * kTile + kTile / 2];
    const uint8_t blue = frame->data[1][(kTile / 2) * frame->linesize[1] + bit * kTile + kTile / 2];
    if ((green > 200) != (blue > 200) || (green > 50 && green < 200)) return -1;  // no strip here
    // The leftmost tile is the highest bit: with only tiles 13 and 15 light the value is 4 + 1 =
    // 5.
    value = (value << 1) | (green > 200 ? 1 : 0);
  }
  return value;
}

}  // namespace

Movie ReadMovie(const std::string& path) {
  Movie movie;
  AVFormatContext* raw = nullptr;
  // The explicit protocol keeps a colon in the path from being taken for a protocol name.
  const std::string url = "file:" + path;
  if (avformat_open_input(&raw, url.c_str(), nullptr, nullptr) < 0) {
    movie.error = "cannot open " + path;
    return movie;
  }
  const media::InputFormatPtr input(raw);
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
  const media::CodecContextPtr decoder(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(decoder.get(), stream->codecpar);
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
    movie.error = "decoder refused the stream";
    return movie;
  }
  const media::PacketPtr packet_owner(av_packet_alloc());
  const media::FramePtr frame_owner(av_frame_alloc());
  AVPacket* packet = packet_owner.get();
  AVFrame* frame = frame_owner.get();
  auto drain = [&] {
    while (avcodec_receive_frame(decoder.get(), frame) >= 0) {
      const int64_t ts = frame->best_effort_timestamp;
      movie.frames.push_back({av_rescale_q(ts, stream->time_base, media::kMovieTimeBase), ReadClock(frame)});
    }
  };
  while (av_read_frame(input.get(), packet) >= 0) {
    // A refused packet sets the error but does not end the loop, so later frames are still
    // collected.
    if (packet->stream_index == 0 && avcodec_send_packet(decoder.get(), packet) < 0) movie.error = "a packet did not decode";
    av_packet_unref(packet);
    drain();
  }
  // A null packet flushes the decoder; without it the frames it still holds back would be missing
  // from the end.
  avcodec_send_packet(decoder.get(), nullptr);
  drain();
  return movie;
}

}  // namespace rectest
