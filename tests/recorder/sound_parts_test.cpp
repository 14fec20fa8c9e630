// The sound path's pieces that need no sound server: the timeline that keeps a source on the
// recording clock (drift corrected by stretching, jumps closed), the mixer, and the sources the
// recorder's sound values choose, and the encoder of the movie's sound track.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "recorder/sound/sound_encoder.h"
#include "recorder/sound/sound_mixer.h"
#include "recorder/sound/sound_settings.h"
#include "recorder/sound/source_timeline.h"
#include "support/file_util.h"
#include "support/temp_env.h"

namespace {

using namespace kvrec;

constexpr int64_t kBlock = 480;  // 10 ms, as the capture asks the server for

// A sound card whose clock runs `card_rate` times as fast as the recording's, playing a 440 Hz
// sine into the timeline for `seconds` in blocks whose clock readings jitter by up to +-2 ms
// (a thread woken late). `jump_at`/`jump_ns`: from that block on, the readings are `jump_ns`
// later (the server stalled: sound was lost) or earlier.
struct Fed {
  SoundBlock track;
  TimelineStats stats;
  int64_t final_lag = 0;  // where the clock put the last blocks less where they landed, in frames
  float largest_step = 0; // between neighbouring output frames of the sine
};

Fed Feed(double card_rate, bool correct, double seconds, int64_t jump_at = -1, int64_t jump_ns = 0) {
  SourceTimeline timeline(correct);
  EXPECT_EQ(timeline.Open(), "");
  Fed fed;
  std::vector<float> samples(static_cast<size_t>(kBlock * kSoundChannels));
  int64_t taken = 0;  // frames the card has produced
  uint32_t noise = 12345;
  const int64_t blocks = static_cast<int64_t>(seconds * kSoundRate / kBlock);
  for (int64_t b = 0; b < blocks; ++b) {
    for (int64_t i = 0; i < kBlock; ++i) {
      const float v = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(taken + i) / kSoundRate));
      samples[static_cast<size_t>(i * 2)] = samples[static_cast<size_t>(i * 2 + 1)] = v;
    }
    noise = noise * 1103515245u + 12345u;
    const int64_t jitter = static_cast<int64_t>((noise >> 8) % 4000000) - 2000000;
    int64_t when = static_cast<int64_t>(static_cast<double>(taken) / (kSoundRate * card_rate) * 1e9);
    if (jump_at >= 0 && b >= jump_at) when += jump_ns;
    const SoundBlock out = timeline.Add(samples.data(), kBlock, 100000000 + when + jitter);
    if (!out.samples.empty()) {
      if (fed.track.samples.empty()) fed.track.position = out.position;
      EXPECT_EQ(out.position, fed.track.End());
      fed.track.samples.insert(fed.track.samples.end(), out.samples.begin(), out.samples.end());
    }
    taken += kBlock;
  }
  fed.stats = timeline.Stats();
  fed.final_lag = fed.stats.mean_error;
  for (size_t i = 2; i < fed.track.samples.size(); i += 2) {
    fed.largest_step = std::max(fed.largest_step, std::fabs(fed.track.samples[i] - fed.track.samples[i - 2]));
  }
  return fed;
}

// The sine's steepest step between frames is 2 pi 440 / 48000 * 0.5 = 0.029: a dropped or
// doubled piece of sound, or a stretch done as a cut, makes a far larger one.
constexpr float kSmoothStep = 0.035f;

TEST(SourceTimelineTest, DriftIsStretchedAwaySmoothly) {
  struct Case {
    const char* what;
    double card_rate;
    bool correct;
    int64_t lag_left;  // frames
  };
  // 200 parts per million is a poor sound card: corrected within a millisecond. 0.3 % is far
  // beyond any, still followed within a few.
  const Case cases[] = {{"a fast card", 1.0002, true, 48},
                        {"a slow card", 0.9998, true, 48},
                        {"a very slow card", 0.997, true, 240},
                        {"no correction asked for", 1.0002, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Fed fed = Feed(c.card_rate, c.correct, 60);
    EXPECT_EQ(fed.stats.silence_frames, 0);
    EXPECT_EQ(fed.stats.skipped_frames, 0);
    EXPECT_LT(fed.largest_step, kSmoothStep);
    // A minute of 200 ppm is 12 ms (576 frames): corrected, what is left is the clock's jitter.
    if (c.correct) {
      EXPECT_LT(std::llabs(fed.final_lag), c.lag_left) << "still " << fed.final_lag << " frames off";
      EXPECT_NE(fed.stats.stretched_frames, 0);
      EXPECT_EQ(fed.stats.stretched_frames > 0, c.card_rate < 1) << "stretched the wrong way";
    } else {
      EXPECT_NEAR(static_cast<double>(fed.final_lag), -576, 48);
      EXPECT_EQ(fed.stats.stretched_frames, 0);
    }
  }
}

TEST(SourceTimelineTest, JumpsAreClosedAtOnce) {
  // The server stalled and 300 ms of sound never came: silence keeps what follows at its time.
  const Fed lost = Feed(1.0, true, 3, 100, 300000000);
  EXPECT_NEAR(static_cast<double>(lost.stats.silence_frames), 14400, 200);
  EXPECT_LT(std::llabs(lost.final_lag), 48);
  EXPECT_NEAR(static_cast<double>(lost.track.Frames()), 3 * kSoundRate + 14400, 600);
  // Sound came 300 ms early (the clock was set back): the excess is left out, not stretched over
  // a minute.
  const Fed early = Feed(1.0, true, 3, 100, -300000000);
  EXPECT_NEAR(static_cast<double>(early.stats.skipped_frames), 14400, 200);
  EXPECT_LT(std::llabs(early.final_lag), 48);
  // The first block was placed 60 ms early (the server's timing settled after it): too little
  // for a jump, far too much to stretch away at 0.5 %. The first window's mean closes it.
  const Fed settled = Feed(1.0, true, 3, 1, 60000000);
  EXPECT_NEAR(static_cast<double>(settled.stats.silence_frames), 2880, 200);
  EXPECT_LT(std::llabs(settled.final_lag), 48);
}

TEST(SourceTimelineTest, AfterACutTheNextBlockIsPlacedWhereTheClockSays) {
  // A resume: the sound before the pause ends up to a frame interval away from where the clock
  // puts the sound after it. A cut closes that at once; otherwise it is drift, stretched away
  // over seconds while the sound stays off.
  struct Case {
    const char* what;
    bool cut;
    int64_t distance_ns;  // where the clock puts the next block, less where it would follow on
    int64_t silence;
    int64_t skipped;
    int64_t error_after;  // of the blocks after it
  };
  const Case cases[] = {
      {"a cut with sound missing: silence", true, 20000000, 960, 0, 0},
      {"a cut with sound overlapping: left out", true, -20000000, 0, 960, 0},
      {"no cut: the distance stays, to be stretched", false, 20000000, 0, 0, 960},
  };
  const std::vector<float> samples(static_cast<size_t>(kBlock * kSoundChannels), 0.25f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SourceTimeline timeline(true);
    ASSERT_EQ(timeline.Open(), "");
    int64_t at_ns = 0;
    for (int b = 0; b < 50; ++b, at_ns += 10000000) timeline.Add(samples.data(), kBlock, at_ns);
    if (c.cut) timeline.Cut();
    at_ns += c.distance_ns;
    for (int b = 0; b < 3; ++b, at_ns += 10000000) timeline.Add(samples.data(), kBlock, at_ns);
    EXPECT_EQ(timeline.Stats().silence_frames, c.silence);
    EXPECT_EQ(timeline.Stats().skipped_frames, c.skipped);
    EXPECT_NEAR(static_cast<double>(timeline.Stats().last_error), static_cast<double>(c.error_after), 48);  // within 1 ms
  }
}

SoundBlock Constant(int64_t position, int64_t frames, float value) {
  SoundBlock block;
  block.position = position;
  block.samples.assign(static_cast<size_t>(frames * kSoundChannels), value);
  return block;
}

TEST(SoundMixerTest, SourcesAreSummedWhereAllHaveDelivered) {
  SoundMixer mixer(2, 1000);
  mixer.Add(0, Constant(100, 300, 0.25f));
  mixer.Add(1, Constant(200, 100, 0.7f));
  // The second source has delivered up to 300 only.
  SoundBlock out = mixer.Take();
  ASSERT_EQ(out.position, 100);
  ASSERT_EQ(out.Frames(), 200);
  EXPECT_FLOAT_EQ(out.samples[0], 0.25f);
  EXPECT_FLOAT_EQ(out.samples[static_cast<size_t>(150 * kSoundChannels)], 0.95f);
  // A sum beyond full scale is kept at it.
  mixer.Add(1, Constant(300, 100, 0.9f));
  out = mixer.Take();
  ASSERT_EQ(out.position, 300);
  ASSERT_EQ(out.Frames(), 100);
  EXPECT_FLOAT_EQ(out.samples[0], 1.0f);
  // Late sound for what is given out already is dropped; nothing new, nothing out.
  mixer.Add(0, Constant(350, 10, 0.5f));
  EXPECT_TRUE(mixer.Take().samples.empty());
}

TEST(SoundMixerTest, AStalledSourceDoesNotHoldTheTrackBack) {
  SoundMixer mixer(2, 1000);
  // The second source has delivered nothing: waited for up to the lag limit, then silent.
  mixer.Add(0, Constant(0, 600, 0.5f));
  EXPECT_TRUE(mixer.Take().samples.empty());
  mixer.Add(0, Constant(600, 900, 0.5f));
  SoundBlock out = mixer.Take();
  EXPECT_EQ(out.position, 0);
  EXPECT_EQ(out.Frames(), 500);
  // Its late sound is mixed from where the track stands.
  mixer.Add(1, Constant(0, 700, 0.25f));
  out = mixer.Take();
  EXPECT_EQ(out.position, 500);
  EXPECT_EQ(out.Frames(), 200);
  EXPECT_FLOAT_EQ(out.samples[0], 0.75f);
  // An ended source is not waited for, and the end takes all.
  mixer.End(1);
  out = mixer.Take();
  EXPECT_EQ(out.position, 700);
  EXPECT_EQ(out.End(), 1500);
  mixer.Add(0, Constant(1500, 10, 0.5f));
  EXPECT_EQ(mixer.Take(true).End(), 1510);
}

TEST(SoundSettingsTest, TheValuesChooseTheSources) {
  using Kind = SoundSourceChoice::Kind;
  struct Case {
    const char* what;
    SoundSettings settings;
    std::vector<std::pair<Kind, std::string>> sources;
  };
  const Case cases[] = {
      {"sound off", {false, true, true, "mic", "dev", true}, {}},
      {"the template: the default input", {}, {{Kind::kInput, ""}}},
      {"a named input", {true, false, false, "", "usb", true}, {{Kind::kInput, "usb"}}},
      {"the microphone", {true, false, true, "mic", "usb", true}, {{Kind::kInput, "mic"}}},
      {"the default microphone", {true, false, true, "", "usb", true}, {{Kind::kInput, ""}}},
      {"the computer's sound", {true, true, false, "mic", "usb", true}, {{Kind::kOutputMonitor, ""}}},
      {"both", {true, true, true, "mic", "usb", true}, {{Kind::kOutputMonitor, ""}, {Kind::kInput, "mic"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<Kind, std::string>> chosen;
    for (const SoundSourceChoice& s : ChooseSoundSources(c.settings)) chosen.emplace_back(s.kind, s.device);
    EXPECT_EQ(chosen, c.sources);
  }
}

// The track goes through the encoder and back through the codec's decoder unchanged: gaps as
// silence, overlaps left out, the times in frames from the first block's position.
TEST(SoundEncoderTest, TheTrackComesBackExactly) {
  std::string error;
  auto encoder = SoundEncoder::Open(&error);
  ASSERT_NE(encoder, nullptr) << error;
  std::vector<int16_t> expected;  // what the decoder must give, interleaved
  std::vector<SoundBlock> blocks;
  int64_t position = 4800;
  auto add = [&](int64_t at, int64_t frames, double hertz) {
    SoundBlock block;
    block.position = at;
    for (int64_t i = 0; i < frames; ++i) {
      const float v = 0.5f * static_cast<float>(std::sin(2 * M_PI * hertz * static_cast<double>(at + i) / kSoundRate));
      block.samples.push_back(v);
      block.samples.push_back(-v);
    }
    blocks.push_back(block);
    for (int64_t i = std::max<int64_t>(at, position) - at; i < frames; ++i) {
      expected.push_back(static_cast<int16_t>(std::lrint(block.samples[static_cast<size_t>(2 * i)] * 32767.0f)));
      expected.push_back(static_cast<int16_t>(std::lrint(block.samples[static_cast<size_t>(2 * i + 1)] * 32767.0f)));
    }
    position = std::max(position, at + frames);
  };
  add(4800, 30000, 440);
  // A gap of 0.1 s: silence.
  expected.insert(expected.end(), 4800 * 2, 0);
  position += 4800;
  add(position, 20000, 1000);
  add(position - 1000, 7000, 300);  // overlaps the block before by 1000 frames

  std::vector<std::pair<int64_t, int64_t>> times;  // pts, duration
  std::vector<std::vector<uint8_t>> packets;
  const SoundEncoder::Sink keep = [&](AVPacket* p) {
    // The last packet may carry no sound, only the finished stream header for the container.
    if (p->size == 0) return std::string();
    times.emplace_back(p->pts, p->duration);
    packets.emplace_back(p->data, p->data + p->size);
    return std::string();
  };
  for (const SoundBlock& b : blocks) ASSERT_EQ(encoder->Encode(b, keep), "");
  ASSERT_EQ(encoder->Flush(keep), "");

  ASSERT_FALSE(times.empty());
  EXPECT_EQ(times.front().first, 4800);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i].first, times[i - 1].first + times[i - 1].second);
  EXPECT_EQ(times.back().first + times.back().second, position);

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_FLAC);
  media::CodecContextPtr decoder(avcodec_alloc_context3(codec));
  // The stream header (extradata) as the container passes it to a reader.
  ASSERT_GT(encoder->Context()->extradata_size, 0);
  decoder->extradata = static_cast<uint8_t*>(av_mallocz(
      static_cast<size_t>(encoder->Context()->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy_n(encoder->Context()->extradata, encoder->Context()->extradata_size, decoder->extradata);
  decoder->extradata_size = encoder->Context()->extradata_size;
  ASSERT_EQ(avcodec_open2(decoder.get(), codec, nullptr), 0);
  std::vector<int16_t> decoded;
  media::PacketPtr packet(av_packet_alloc());
  media::FramePtr frame(av_frame_alloc());
  for (const auto& bytes : packets) {
    ASSERT_EQ(av_new_packet(packet.get(), static_cast<int>(bytes.size())), 0);
    std::copy(bytes.begin(), bytes.end(), packet->data);
    ASSERT_EQ(avcodec_send_packet(decoder.get(), packet.get()), 0);
    av_packet_unref(packet.get());
    while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
      ASSERT_EQ(frame->format, AV_SAMPLE_FMT_S16);
      const auto* s16 = reinterpret_cast<const int16_t*>(frame->data[0]);
      decoded.insert(decoded.end(), s16, s16 + frame->nb_samples * kSoundChannels);
    }
  }
  EXPECT_EQ(decoded.size(), expected.size());
  EXPECT_TRUE(decoded == expected) << "the decoded sound differs from what was encoded";
}

class SoundSettingsFileTest : public testsupport::TempEnvTest {};

TEST_F(SoundSettingsFileTest, TheFileIsReadAndTheTemplateMeansTheDefaults) {
  const LoadedSoundSettings from_template = LoadSoundSettings(KV_RECORDER_TEMPLATE);
  EXPECT_EQ(from_template.problem, "");
  EXPECT_TRUE(from_template.notes.empty());
  EXPECT_TRUE(from_template.settings.enabled);
  EXPECT_FALSE(from_template.settings.system_sound);
  EXPECT_FALSE(from_template.settings.microphone);
  EXPECT_EQ(from_template.settings.device, "");
  EXPECT_TRUE(from_template.settings.correct_drift);

  testsupport::WriteFileBytes(PathIn("c.xml"),
      "<?xml version=\"1.0\"?><Application Name=\"Kavrel5 Recorder\"><Program Name=\"\"><Configuration>"
      "<Value Name=\"SoundDeviceIsPCSounds\" Type=\"Boolean\"><Contents>true</Contents></Value>"
      "<Value Name=\"SoundRecordMic\" Type=\"Boolean\"><Contents>true</Contents></Value>"
      "<Value Name=\"MicSoundDeviceName\" Type=\"String\"><Contents>Headset \xC3\xA9</Contents></Value>"
      "<Value Name=\"SyncSound\" Type=\"Boolean\"><Contents>false</Contents></Value>"
      "<Value Name=\"SoundFormat\" Type=\"Integer\"><Contents>7</Contents></Value>"
      "</Configuration></Program></Application>");
  const LoadedSoundSettings loaded = LoadSoundSettings(PathIn("c.xml"));
  EXPECT_EQ(loaded.problem, "");
  EXPECT_TRUE(loaded.settings.system_sound);
  EXPECT_TRUE(loaded.settings.microphone);
  EXPECT_EQ(loaded.settings.mic_device, "Headset \xC3\xA9");
  EXPECT_FALSE(loaded.settings.correct_drift);
  EXPECT_EQ(loaded.notes, std::vector<std::string>{"SoundFormat 7 is not supported; 48 kHz stereo is used"});

  const std::string missing = PathIn("missing.xml");
  EXPECT_EQ(LoadSoundSettings(missing).problem,
            "the recorder configuration " + missing + " could not be read; using the defaults");
}

}  // namespace
