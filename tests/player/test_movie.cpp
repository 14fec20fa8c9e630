/*
 * Writes a movie whose pictures carry their own frame number as dark and light tiles, reads that
 * number back from a gray picture, and works out which numbers an export at another rate should
 * show. WriteTestMovie and ReadPatternIndex share the tile layout and brightness limits.
 * ExpectedIndices repeats the writer's rounding of times and its skipping of left-out frames, so a
 * change to either must be made in both.
 */
#include "test_movie.h"

#include <fcntl.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "media/av_error.h"
#include "media/av_owners.h"
#include "media/descriptor_io.h"
#include "media/encoder_drain.h"
#include "media/movie_format.h"

namespace playertest {

namespace {

// Tile n, counted row by row from the top left, is light when bit n of `index` is set: index 5
// (binary 101) lights tiles 0 and 2. Grain moves a value by at most 55, so dark stays at or below
// 55 and light at or above 200, clear of the limits 64 and 192 in ReadPatternIndex.
void DrawPattern(AVFrame* frame, int index, bool detail) {
  for (int y = 0; y < frame->height; ++y) {
    uint8_t* row = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
    const int tile_row = y * kPatternRows / frame->height;
    for (int x = 0; x < frame->width; ++x) {
      const int tile = tile_row * kPatternColumns + x * kPatternColumns / frame->width;
      // The top eight bits of the product, reduced to 0 to 55. It depends on the position alone,
      // so the grain is the same in every frame.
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
  *error = std::string(what) + ": " + media::AvErrorText(result);
  return false;
}

}  // namespace

// Returns true only once the trailer is written. A failure sets `error` and can leave a partial
// file at `path`.
bool WriteTestMovie(const std::string& path, const TestMovie& movie, std::string* error) {
  av_log_set_level(AV_LOG_ERROR);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = "cannot create " + path;
    return false;
  }
  // Declared before `format`, so it outlives the muxer that writes through it.
  const media::DescriptorIo file(fd, media::DescriptorIo::Mode::kWrite);
  AVFormatContext* raw = nullptr;
  if (!Check(avformat_alloc_output_context2(&raw, nullptr, media::kMovieContainer, nullptr), "muxer", error)) {
    return false;
  }
  media::OutputFormatPtr format(raw);
  format->pb = file.io();
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  const AVCodec* codec = avcodec_find_encoder_by_name(media::kVideoEncoderName);
  if (codec == nullptr) {
    *error = std::string("no ") + media::kVideoEncoderName;
    return false;
  }
  media::CodecContextPtr encoder(avcodec_alloc_context3(codec));
  media::SetVideoEncoderOptions(encoder.get(), movie.width, movie.height, movie.key_interval);
  if (movie.key_interval > 0) encoder->keyint_min = movie.key_interval;
  if (!Check(avcodec_open2(encoder.get(), codec, nullptr), "encoder", error)) return false;

  AVStream* stream = avformat_new_stream(format.get(), nullptr);
  avcodec_parameters_from_context(stream->codecpar, encoder.get());
  // Only a request: writing the header may change it, which is why packets are rescaled to the
  // stream's own time base later.
  stream->time_base = media::kMovieTimeBase;
  const int sound_rate = movie.sound_rate;
  constexpr int kChunk = 1024;
  media::CodecContextPtr sound;
  AVStream* sound_stream = nullptr;
  // The sound stream has to be added before the header, which describes the streams.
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
    sound_stream->time_base = media::kMovieTimeBase;
  }
  std::string rate;
  if (movie.write_rate_tag) {
    rate = movie.rate_tag;
    // An empty tag stands for the real rate, so 10.0 becomes "10" and 12.5 becomes "12.5".
    if (rate.empty()) {
      char text[32];
      std::snprintf(text, sizeof text, "%g", movie.frame_rate);
      rate = text;
    }
  }
  media::SetMovieTags(format.get(), movie.version, rate);
  AVDictionary* options = media::MovieMuxerOptions();
  int header = avformat_write_header(format.get(), &options);
  // The header call leaves the options it did not use in the dictionary, so it is freed before the
  // result is checked.
  av_dict_free(&options);
  if (!Check(header, "header", error)) return false;

  media::FramePtr frame(av_frame_alloc());
  frame->format = media::kVideoPixelFormat;
  frame->width = movie.width;
  frame->height = movie.height;
  if (!Check(av_frame_get_buffer(frame.get(), 0), "frame", error)) return false;
  media::PacketPtr packet(av_packet_alloc());
  // Each packet of `codec` into `to`; false with `error` set when encoding or writing failed.
  auto drain_into = [&](AVCodecContext* codec_context, AVStream* to) -> bool {
    // Keeps the muxer's own error code, since the callback can only answer yes or no.
    int written = 0;
    const int r = media::DrainEncoder(codec_context, packet.get(), [&](AVPacket* p) {
      av_packet_rescale_ts(p, codec_context->time_base, to->time_base);
      p->stream_index = to->index;
      written = av_interleaved_write_frame(format.get(), p);
      return written >= 0;
    });
    return Check(r, "encode", error) && Check(written, "write", error);
  };
  auto drain = [&]() -> bool { return drain_into(encoder.get(), stream); };
  media::FramePtr chunk(av_frame_alloc());
  int64_t samples_written = 0;
  // Writes the tone up to `until_ms`.
  auto write_sound = [&](double until_ms) -> bool {
    if (!sound) return true;
    // Sound goes out in whole chunks and may run past `until_ms`. At 44100 samples a second, 100
    // ms takes five chunks, because four end at 92.9 ms.
    while (static_cast<double>(samples_written) * 1000.0 / sound_rate < until_ms) {
      // A new buffer for each chunk, as the encoder may still hold the last one.
      av_frame_unref(chunk.get());
      chunk->nb_samples = kChunk;
      chunk->format = AV_SAMPLE_FMT_S16;
      chunk->sample_rate = sound_rate;
      av_channel_layout_default(&chunk->ch_layout, 2);
      if (!Check(av_frame_get_buffer(chunk.get(), 0), "sound frame", error)) return false;
      auto* samples = reinterpret_cast<int16_t*>(chunk->data[0]);
      for (int n = 0; n < kChunk; ++n) {
        const double t = static_cast<double>(samples_written + n) / sound_rate;
        // With beep_from 20 at 10 frames a second the first two seconds are silent; a negative
        // value gives the tone from the start.
        const bool quiet = movie.beep_from >= 0 && t * movie.frame_rate < movie.beep_from;
        const auto v = quiet ? int16_t{0} : static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * t));
        samples[2 * n] = v;
        samples[2 * n + 1] = v;
      }
      chunk->pts = samples_written;
      samples_written += kChunk;
      if (!Check(avcodec_send_frame(sound.get(), chunk.get()), "sound", error)) return false;
      if (!drain_into(sound.get(), sound_stream)) return false;
    }
    return true;
  };
  for (int i = 0; i < movie.frames; ++i) {
    // Comes before the test for left-out frames, so the sound keeps going through a gap in the
    // pictures.
    if (!write_sound(i * 1000.0 / movie.frame_rate)) return false;
    if (movie.left_out.count(i) != 0) continue;
    // Copies the buffer if the encoder still refers to it, so drawing cannot alter a picture
    // already sent.
    if (!Check(av_frame_make_writable(frame.get()), "writable", error)) return false;
    DrawPattern(frame.get(), i, movie.detail);
    // Milliseconds from the frame's number, not from a count of frames sent, so a left-out frame
    // leaves a gap. Frame 1 at 15 frames a second gets 67.
    frame->pts = std::llround(i * 1000.0 / movie.frame_rate);
    if (!Check(avcodec_send_frame(encoder.get(), frame.get()), "send", error) || !drain()) return false;
  }
  if (!write_sound(movie.frames * 1000.0 / movie.frame_rate)) return false;
  // The null frame makes the encoder hand over pictures it has held back, which must be written
  // before the trailer.
  if (!Check(avcodec_send_frame(encoder.get(), nullptr), "flush", error) || !drain()) return false;
  return Check(av_write_trailer(format.get()), "trailer", error);
}

// Looks for the pattern in the w by h rectangle at (x, y) of a picture with one byte a pixel and
// rows `width` bytes apart. Returns -1 as soon as one tile is neither clearly dark nor clearly
// light.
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
    // A rectangle too small to give the tile any pixels counts as mid-gray, and so as unreadable.
    const long mean = count > 0 ? sum / count : 128;
    if (mean > 64 && mean < 192) return -1;
    if (mean >= 192) index |= 1 << tile;
  }
  return index;
}

// Each output time shows the latest written frame that is due. Five frames at 10 a second without
// frame 3, exported at 10, give 0, 1, 2, 2, 4: frame 2 is repeated at 300 ms.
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
  // The last written frame lasts one interval; frames left out after it do not lengthen the movie.
  const double end = time_of(written.back()) + in_interval;
  std::size_t current = 0;
  for (int k = 0;; ++k) {
    const double t = start + k * 1000.0 / out_rate;
    // The small margin keeps a rounding error from adding a picture right at the end.
    if (t >= end - 1e-6) break;
    while (current + 1 < written.size() && time_of(written[current + 1]) <= t + 1e-6) ++current;
    expected.push_back(written[current]);
  }
  return expected;
}

}  // namespace playertest
