// The real KVAPI.dll and kvrecorder recording sound from a private sound server while a tone
// plays: the movie gets a second track where the tone lies at the time it was heard, a killed
// recording's repair keeps that track, and a recording without a sound server stays a movie of
// pictures alone with a line in the log.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "media_probe.h"
#include "movie_reader.h"
#include "player_client.h"
#include "recorder/result_codes.h"
#include "sound_recorder_fixture.h"

namespace rectest {
namespace {

using namespace std::chrono_literals;
using kvrec::kOk;

constexpr int kRate = 48000;

// The sound track of a movie, decoded: the left channel from the track's first time on.
struct MovieSound {
  std::string error;
  unsigned streams = 0;
  std::string codec;
  int64_t start_ms = -1;
  std::vector<float> left;
};

MovieSound ReadSound(const std::string& path) {
  MovieSound sound;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
    sound.error = "cannot open " + path;
    return sound;
  }
  avformat_find_stream_info(format, nullptr);
  sound.streams = format->nb_streams;
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) {
    avformat_close_input(&format);
    return sound;
  }
  AVStream* stream = format->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  sound.codec = codec != nullptr ? codec->name : "";
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(decoder, stream->codecpar);
  if (codec == nullptr || avcodec_open2(decoder, codec, nullptr) < 0) sound.error = "cannot decode the sound";
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto take = [&] {
    while (avcodec_receive_frame(decoder, frame) >= 0) {
      if (sound.start_ms < 0) sound.start_ms = av_rescale_q(frame->pts, stream->time_base, {1, 1000});
      const int channels = frame->ch_layout.nb_channels;
      for (int i = 0; i < frame->nb_samples; ++i) {
        const int at = i * channels;
        sound.left.push_back(frame->format == AV_SAMPLE_FMT_S16
                                 ? reinterpret_cast<const int16_t*>(frame->data[0])[at] / 32768.0f
                                 : static_cast<float>(reinterpret_cast<const int32_t*>(frame->data[0])[at] / 2147483648.0));
      }
    }
  };
  while (sound.error.empty() && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == index) {
      avcodec_send_packet(decoder, packet);
      take();
    }
    av_packet_unref(packet);
  }
  avcodec_send_packet(decoder, nullptr);
  take();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return sound;
}

// The power of `hertz` in samples [from, from + count) (Goertzel).
double Power(const std::vector<float>& left, int64_t from, int64_t count, double hertz) {
  const double k = 2 * std::cos(2 * M_PI * hertz / kRate);
  double s1 = 0;
  double s2 = 0;
  for (int64_t i = std::max<int64_t>(from, 0); i < from + count && i < static_cast<int64_t>(left.size()); ++i) {
    const double s0 = left[static_cast<size_t>(i)] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / static_cast<double>(count * count);
}

// The first and one past the last sample louder than a quiet sound; {-1, -1} when none is.
std::pair<int64_t, int64_t> Loud(const std::vector<float>& left) {
  int64_t first = -1;
  int64_t last = -1;
  for (size_t i = 0; i < left.size(); ++i) {
    if (std::fabs(left[i]) > 0.1f) {
      if (first < 0) first = static_cast<int64_t>(i);
      last = static_cast<int64_t>(i) + 1;
    }
  }
  return {first, last};
}

class RecorderSoundTest : public SoundRecorderTest {};

TEST_F(RecorderSoundTest, TheToneIsInTheMovieWhereItWasHeard) {
  StartSoundServer();
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string movie = PathIn("tone.kvr");
  const std::string config = SystemSoundConfig();
  ASSERT_EQ(Start(movie, &config), kOk);
  const int64_t started_ns = SteadyNs();  // recording time 0 lies just before this
  const PlayedTone played = PlayTone(server_.Address(), "speakers", 1000, 800, 500);
  ASSERT_EQ(played.error, "");
  std::this_thread::sleep_for(600ms);
  ASSERT_EQ(Stop(), kOk);

  const Movie m = ReadMovie(movie);
  EXPECT_EQ(m.error, "");
  EXPECT_TRUE(m.finished);
  EXPECT_EQ(m.tags.at("KVR_FORMAT_VERSION"), "2");
  ASSERT_FALSE(m.frames.empty());
  const MovieSound sound = ReadSound(movie);
  ASSERT_EQ(sound.error, "");
  EXPECT_EQ(sound.streams, 2u);
  EXPECT_EQ(sound.codec, "flac");
  const auto [first, last] = Loud(sound.left);
  ASSERT_GE(first, 0) << "the tone is not in the movie";
  const double onset_ms = static_cast<double>(sound.start_ms) + static_cast<double>(first) * 1000.0 / kRate;
  EXPECT_NEAR(onset_ms, static_cast<double>(played.onset_ns - started_ns) / 1e6, 100.0);
  // The whole tone; on a loaded machine a stalled server's gap may be closed with silence
  // inside it, which makes it look a little longer.
  EXPECT_GE(static_cast<double>(last - first) * 1000.0 / kRate, 450.0);
  EXPECT_LE(static_cast<double>(last - first) * 1000.0 / kRate, 700.0);
  const int64_t window = kRate / 10;
  EXPECT_GT(Power(sound.left, first + kRate / 10, window, 1000), 100 * Power(sound.left, first + kRate / 10, window, 700));
  // The sound lasts as long as the pictures.
  const double sound_end_ms = static_cast<double>(sound.start_ms) + static_cast<double>(sound.left.size()) * 1000.0 / kRate;
  EXPECT_NEAR(sound_end_ms, static_cast<double>(m.frames.back().pts_ms), 250.0);
  EXPECT_NE(LogText().find("recording the sound of the computer's sound"), std::string::npos);

  // Each export carries the tone at the same time after its first picture.
  playertest::PlayerClient player;
  ASSERT_TRUE(player.ok());
  ASSERT_EQ(player.Start(), 0);
  ASSERT_EQ(player.Open(movie), 0);
  ASSERT_EQ(player.ExportAVI(PathIn("tone.avi")), 0);
  ASSERT_EQ(player.ExportWMV(PathIn("tone.wmv")), 0);
  ASSERT_EQ(player.ExportFlash(PathIn("tone.swf")), 0);
  ASSERT_TRUE(playertest::InflateSwf(PathIn("tone.swf"), PathIn("tone.swf")));
  for (const char* name : {"tone.avi", "tone.wmv", "tone.swf"}) {
    SCOPED_TRACE(name);
    const playertest::SoundFacts exported = playertest::ProbeSound(PathIn(name));
    EXPECT_NE(exported.codec, "");
    EXPECT_NEAR(exported.onset * 1000, onset_ms, 1000.0 / 30);
  }
}

TEST_F(RecorderSoundTest, TheRepairOfAKilledRecordingKeepsTheSound) {
  StartSoundServer();
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string movie = PathIn("killed.kvr");
  const std::string config = SystemSoundConfig();
  ASSERT_EQ(Start(movie, &config), kOk);
  ASSERT_EQ(PlayTone(server_.Address(), "speakers", 1000, 300, 500).error, "");
  std::this_thread::sleep_for(1800ms);
  const int pid = RecorderPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(WaitRecorderGone());

  EXPECT_EQ(Stop(), kvrec::kOk);  // a new recorder repairs the movie
  EXPECT_NE(LogText().find("repaired " + movie), std::string::npos);
  const Movie m = ReadMovie(movie);
  EXPECT_EQ(m.error, "");
  EXPECT_TRUE(m.finished);
  EXPECT_EQ(m.tags.at("KVR_FORMAT_VERSION"), "2");
  const MovieSound sound = ReadSound(movie);
  ASSERT_EQ(sound.error, "");
  EXPECT_EQ(sound.streams, 2u);
  EXPECT_GE(Loud(sound.left).first, 0) << "the tone is not in the repaired movie";
}

TEST_F(RecorderSoundTest, WithoutASoundServerTheMovieHasPicturesAloneAndTheLogSaysWhy) {
  setenv("PULSE_SERVER", ("unix:" + PathIn("nowhere/native")).c_str(), 1);
  const std::string movie = PathIn("silent.kvr");
  const std::string config = SystemSoundConfig();
  ASSERT_EQ(Start(movie, &config), kOk);
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(Stop(), kOk);
  const Movie m = ReadMovie(movie);
  EXPECT_TRUE(m.finished);
  EXPECT_EQ(m.tags.at("KVR_FORMAT_VERSION"), "1");
  EXPECT_EQ(ReadSound(movie).streams, 1u);
  EXPECT_NE(LogText().find("the recording " + movie + " has no sound: "), std::string::npos) << LogText();
}

}  // namespace
}  // namespace rectest
