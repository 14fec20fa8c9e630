/*
 * Reads a file once and decodes its best video and audio streams side by side, reducing pictures
 * to the gray of one square and sound to a run of samples. ReadSyncMarks hands each packet to its
 * decoder and at once takes out what is ready. SquareReader measures pictures as they come, while
 * SoundReader only collects, and its samples are searched after both decoders are flushed. Times
 * stay on the file's clock until the first picture's time is subtracted at the end, so a tone
 * before that picture gets a negative time.
 */
#include "sync_marks.h"

#include <cmath>
#include <optional>

#include "flash_square.h"
#include "media/av_owners.h"

namespace rectest {
namespace {

// The square is white (lossy exports: nearly) during a flash and black between flashes.
constexpr int kFlashGray = 128;
// A tone's sine has amplitude 0.5; a lossy codec's noise and pre-echo stay well below this.
constexpr float kLoud = 0.2f;
// Tones come at least this far apart; louder samples closer to the last loud one are the same tone.
constexpr double kToneGapMs = 300;

// One stream's decoder, opened from the file's parameters.
media::CodecContextPtr OpenDecoder(const AVStream* stream, std::string* error) {
  // An unknown codec leaves the decoder pointer null, so each failure takes the one error path
  // below.
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  media::CodecContextPtr decoder(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0) {
    *error = std::string("no decoder for ") + avcodec_get_name(stream->codecpar->codec_id);
    return nullptr;
  }
  // The decoder needs the unit of the packets' timestamps to shift a frame's time when it trims
  // padding from the sound.
  decoder->pkt_timebase = stream->time_base;
  return decoder;
}

// The mean gray of the flash square in each picture.
class SquareReader {
 public:
  SquareReader(int screen_width, int screen_height) : screen_width_(screen_width), screen_height_(screen_height) {}

  // The mean gray of the square's middle (half its side) in `frame`; -1 when it cannot be converted.
  int Gray(const AVFrame* frame) {
    const SquareArea square = FlashSquareOn(screen_width_, screen_height_);
    // The square is known in screen pixels and the file may be scaled, on each axis separately.
    // For a 1280-wide screen in a 640-wide picture sx is 0.5; a square at x 100 with side 80 is
    // then read from column 60 up to, not including, 80. The outer quarters are left out, as
    // scaling and lossy coding blur the edges.
    const double sx = static_cast<double>(frame->width) / screen_width_;
    const double sy = static_cast<double>(frame->height) / screen_height_;
    const int x0 = static_cast<int>((square.x + square.side / 4) * sx);
    const int y0 = static_cast<int>((square.y + square.side / 4) * sy);
    const int x1 = static_cast<int>((square.x + square.side * 3 / 4) * sx);
    const int y1 = static_cast<int>((square.y + square.side * 3 / 4) * sy);
    // sws_getCachedContext returns the same context while size and format hold, and otherwise
    // frees it and makes another. Ownership is therefore released to it first; with get() instead,
    // reset would free the context just returned.
    sws_.reset(sws_getCachedContext(sws_.release(), frame->width, frame->height,
                                    static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                                    AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr));
    if (!sws_) return -1;
    // One byte per pixel with a stride of exactly the width, which the index in the sum below
    // relies on.
    gray_.resize(static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height));
    uint8_t* planes[] = {gray_.data()};
    const int strides[] = {frame->width};
    if (sws_scale(sws_.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) < 0) return -1;
    int64_t sum = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) sum += gray_[static_cast<size_t>(y) * static_cast<size_t>(frame->width) + static_cast<size_t>(x)];
    }
    const int64_t count = static_cast<int64_t>(x1 - x0) * (y1 - y0);
    // A square that scales to less than a pixel has no area; -1 then avoids a division by zero.
    return count > 0 ? static_cast<int>(sum / count) : -1;
  }

 private:
  int screen_width_;
  int screen_height_;
  media::SwsPtr sws_;
  std::vector<uint8_t> gray_;
};

// The first channel of the sound, as floats, from the time of its first decoded piece on.
class SoundReader {
 public:
  // Adds a decoded piece; false when it cannot be converted.
  bool Add(const AVFrame* frame, AVRational time_base) {
    // The first piece sets up the converter, the rate and the start time; later pieces must share
    // its format. Input and output have the same rate and layout, so only the sample format
    // changes and sample counts are kept.
    if (!swr_) {
      SwrContext* swr = nullptr;
      AVChannelLayout layout{};
      if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0) return false;
      const int made = swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLTP, frame->sample_rate, &layout,
                                           static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&layout);
      if (made < 0) return false;
      swr_.reset(swr);
      if (swr_init(swr) < 0) return false;
      rate_ = frame->sample_rate;
      channels_ = frame->ch_layout.nb_channels;
      // Only this timestamp is used; later times come from counting samples. With a start of 20 ms
      // at 48000 Hz, sample 4800 lies at 120 ms. Without a timestamp the start stays 0.
      if (frame->pts != AV_NOPTS_VALUE) start_ms_ = static_cast<double>(frame->pts) * av_q2d(time_base) * 1000;
    }
    // The converter writes every channel, so each needs a buffer, though only the first is kept.
    std::vector<std::vector<float>> planes(static_cast<size_t>(channels_),
                                           std::vector<float>(static_cast<size_t>(frame->nb_samples)));
    std::vector<uint8_t*> out;
    for (auto& plane : planes) out.push_back(reinterpret_cast<uint8_t*>(plane.data()));
    const int got = swr_convert(swr_.get(), out.data(), frame->nb_samples,
                                const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (got < 0) return false;
    samples_.insert(samples_.end(), planes[0].begin(), planes[0].begin() + got);
    return true;
  }

  // The time of the first loud sample of each tone.
  std::vector<double> Onsets() const {
    std::vector<double> onsets;
    std::optional<size_t> last_loud;
    // At 48000 Hz the gap is 14400 samples. With no sound added, rate_ is still 1 and the loop has
    // nothing to visit.
    const auto gap = static_cast<size_t>(kToneGapMs * rate_ / 1000);
    for (size_t i = 0; i < samples_.size(); ++i) {
      if (std::fabs(samples_[i]) < kLoud) continue;
      if (!last_loud || i - *last_loud > gap) onsets.push_back(start_ms_ + static_cast<double>(i) * 1000 / rate_);
      // Moves on with every loud sample, so the gap is measured from the end of the last tone, and
      // the sine's dips below kLoud do not split it. Loud samples from 4800 to 14400 and then at
      // 40000 make two tones: 25600 exceeds 14400.
      last_loud = i;
    }
    return onsets;
  }

 private:
  media::SwrPtr swr_;
  int rate_ = 1;
  int channels_ = 0;
  double start_ms_ = 0;
  std::vector<float> samples_;
};

}  // namespace

SyncMarks ReadSyncMarks(const std::string& path, int screen_width, int screen_height) {
  SyncMarks marks;
  AVFormatContext* raw = nullptr;
  // The explicit protocol makes libavformat take the rest as a file name, even when it contains a
  // colon.
  const std::string url = "file:" + path;
  if (avformat_open_input(&raw, url.c_str(), nullptr, nullptr) < 0) {
    marks.error = "cannot open " + path;
    return marks;
  }
  const media::InputFormatPtr input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) {
    marks.error = "cannot read the streams of " + path;
    return marks;
  }
  const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int audio = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (video < 0 || audio < 0) {
    marks.error = path + " lacks pictures or sound";
    return marks;
  }
  const AVStream* video_stream = input->streams[video];
  const AVStream* audio_stream = input->streams[audio];
  media::CodecContextPtr pictures = OpenDecoder(video_stream, &marks.error);
  media::CodecContextPtr sound = OpenDecoder(audio_stream, &marks.error);
  if (!pictures || !sound) return marks;

  SquareReader square(screen_width, screen_height);
  SoundReader tones;
  std::vector<double> picture_ms;
  bool flash_on = false;
  const media::PacketPtr packet(av_packet_alloc());
  const media::FramePtr frame(av_frame_alloc());
  // One packet can yield no picture or several, so this takes pictures until the decoder has none
  // ready.
  auto take_pictures = [&] {
    while (avcodec_receive_frame(pictures.get(), frame.get()) >= 0) {
      const int gray = square.Gray(frame.get());
      if (gray < 0) marks.error = "a picture could not be converted";
      const bool on = gray >= kFlashGray;
      // Only the change from dark to bright counts: grays 10, 200, 210, 12, 190 give indexes 1 and
      // 4. The size is this picture's index because its time is appended afterwards. A picture
      // that cannot be converted counts as dark but still gets its entries, which keeps the lists
      // parallel.
      if (on && !flash_on) marks.flash_frames.push_back(picture_ms.size());
      flash_on = on;
      marks.square_gray.push_back(gray);
      picture_ms.push_back(static_cast<double>(frame->best_effort_timestamp) * av_q2d(video_stream->time_base) * 1000);
    }
  };
  auto take_sound = [&] {
    while (avcodec_receive_frame(sound.get(), frame.get()) >= 0) {
      if (!tones.Add(frame.get(), audio_stream->time_base)) marks.error = "the sound could not be converted";
    }
  };
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == video && avcodec_send_packet(pictures.get(), packet.get()) >= 0) take_pictures();
    if (packet->stream_index == audio && avcodec_send_packet(sound.get(), packet.get()) >= 0) take_sound();
    // Runs for packets of other streams too, since each read fills the packet with a new
    // reference.
    av_packet_unref(packet.get());
  }
  // An empty packet tells a decoder that the input has ended. Decoders hold frames back, for
  // reordering for instance, and without this the last ones would be lost.
  avcodec_send_packet(pictures.get(), nullptr);
  take_pictures();
  avcodec_send_packet(sound.get(), nullptr);
  take_sound();
  if (picture_ms.empty()) {
    marks.error = path + " holds no picture";
    return marks;
  }
  // With a first picture at 40 ms, a tone at 1040 ms is reported as 1000. Both lists get the same
  // shift, so the distance between flash and tone is unchanged.
  const double first = picture_ms.front();
  for (double ms : picture_ms) marks.frames_ms.push_back(ms - first);
  for (double ms : tones.Onsets()) marks.tones_ms.push_back(ms - first);
  return marks;
}

}  // namespace rectest
