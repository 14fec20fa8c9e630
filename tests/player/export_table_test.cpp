// Formats x templates x options: each export of a test movie is checked with ffprobe (container,
// codec, tag, size, frame rate, frame count) and decoded, and every frame must show the test
// pattern of the movie frame it stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "media_probe.h"
#include "player_fixture.h"

namespace playertest {
namespace {

enum class Format { kAvi, kWmv, kSwf };

struct Rect {
  int x, y, w, h;
};

struct ExportCase {
  const char* name;
  Format format;
  std::vector<Setting> settings;  // none: the template's defaults (empty configuration path)
  const char* container;
  const char* codec;
  const char* tag;  // nullptr: not checked
  int width;
  int height;
  double rate;
  Rect content;       // where the pattern is; the rest is padding
  int padding = -1;   // expected padding colour as 0xRRGGBB, -1: not checked
  bool compressed = false;  // SWF written as CWS
  int key_frame_interval = 0;  // > 0: key frames expected every that many frames
};

const std::vector<ExportCase>& Cases() {
  static const std::vector<ExportCase> cases = {
      {"AviTemplate", Format::kAvi, {}, "avi", "msvideo1", "MSVC", 320, 240, 10, {0, 0, 320, 240}},
      {"AviMsvcKeyFrames", Format::kAvi, {{"VideoCodecKeyFrameRate", "Integer", "3"}}, "avi",
       "msvideo1", "MSVC", 320, 240, 10, {0, 0, 320, 240}, -1, false, 3},
      {"AviXvidCustomRate", Format::kAvi,
       {{"VideoCodecId", "Integer", std::to_string(0x44495658)},  // "XVID"
        {"VideoCodecQuality", "Integer", "10000"},
        {"VideoCodecKeyFrameRate", "Integer", "5"},
        {"FrameRateMode", "Integer", "1"},
        {"FrameRateCustom", "Integer", "5"}},
       "avi", "mpeg4", "XVID", 320, 240, 5, {0, 0, 320, 240}, -1, false, 5},
      {"AviMjpegHalfSize", Format::kAvi,
       {{"VideoCodecId", "Integer", std::to_string(0x47504A4D)},  // "MJPG"
        {"OutputSizeWidthPercent", "Float", "50"}},
       "avi", "mjpeg", "MJPG", 160, 120, 10, {0, 0, 160, 120}},
      {"AviFitIntoBoxPadded", Format::kAvi,
       {{"VideoCodecId", "Integer", std::to_string(0x44495658)},
        {"ScaleToPercents", "Boolean", "false"},
        {"OutputSizeWidth", "Integer", "480"},
        {"OutputSizeHeight", "Integer", "240"},
        {"PaddingColor", "Integer", std::to_string(0x0000FF)}},  // red, in BGR order
       "avi", "mpeg4", "XVID", 480, 240, 10, {80, 0, 320, 240}, 0xFF0000},
      {"WmvTemplate", Format::kWmv, {}, "asf", "wmv2", nullptr, 320, 240, 10, {0, 0, 320, 240}},
      {"WmvSevenConstantRate", Format::kWmv,
       {{"VideoCodecId", "Integer", "1"},
        {"IsVideoVBR", "Integer", "0"},
        {"VideoBitrate", "Integer", "400000"},
        {"ScaleToPercents", "Boolean", "false"},
        {"OutputSizeWidth", "Integer", "160"},
        {"OutputSizeHeight", "Integer", "160"},
        {"OutputSizeKeepAspectRatio", "Boolean", "false"}},
       "asf", "wmv1", nullptr, 160, 160, 10, {0, 0, 160, 160}},
      {"FlashTemplate", Format::kSwf, {}, "swf", "flv1", nullptr, 1920, 1200, 10,
       {160, 0, 1600, 1200}, -1, true},
      {"FlashScreenVideoUncompressed", Format::kSwf,
       {{"FLVType", "Integer", "1"},
        {"MXCompression", "Boolean", "false"},
        {"OutputSizeWidth", "Integer", "320"},
        {"OutputSizeHeight", "Integer", "320"},
        {"FLVPaddingColor", "Integer", std::to_string(0xFF0000)}},  // blue
       "swf", "flashsv", nullptr, 320, 320, 10, {0, 40, 320, 240}, 0x0000FF},
      {"FlashPercentQuality", Format::kSwf,
       {{"ScaleToPercents", "Boolean", "true"},
        {"OutputSizeWidthPercent", "Float", "50"},
        {"FLVQualityMode", "Integer", "1"},
        {"FLVQuality", "Integer", "10000"},
        {"FLVKeyframes", "Integer", "4"},
        {"FlashVersion", "Integer", "8"}},
       "swf", "flv1", nullptr, 160, 120, 10, {0, 0, 160, 120}, -1, true, 4},
  };
  return cases;
}

void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.name; }

class ExportTableTest : public PlayerTest, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(ExportTableTest, ProbesAndPatternMatch) {
  const ExportCase& c = GetParam();
  TestMovie movie;
  movie.frames = 20;
  movie.left_out = {5, 6, 7, 12};  // unchanged frames the recorder leaves out
  std::string path = MakeMovie(movie);
  std::string config = c.settings.empty() ? "" : MakeConfig(c.settings);

  PlayerClient player;
  ASSERT_TRUE(player.ok());
  ASSERT_EQ(player.Start(), 0);
  ASSERT_EQ(player.Open(path), 0) << LogText();
  std::string out = PathIn(c.format == Format::kAvi ? "out.avi" : c.format == Format::kWmv ? "out.wmv" : "out.swf");
  int32_t result = c.format == Format::kAvi   ? player.ExportAVI(out, config)
                   : c.format == Format::kWmv ? player.ExportWMV(out, config)
                                              : player.ExportFlash(out, config);
  ASSERT_EQ(result, 0) << LogText();
  EXPECT_EQ(player.CloseMovie(), 0);
  EXPECT_EQ(player.Close(), 0);

  std::string probed = out;
  if (c.format == Format::kSwf) {
    std::string head = testsupport::ReadFileBytes(out).substr(0, 4);
    EXPECT_EQ(head.substr(0, 3), c.compressed ? "CWS" : "FWS");
    if (c.name == std::string("FlashPercentQuality")) {
      EXPECT_EQ(head[3], 8);
    }
    probed = PathIn("inflated.swf");
    ASSERT_TRUE(InflateSwf(out, probed));
  }
  ProbeFacts facts = Probe(probed);
  ASSERT_TRUE(facts.ok) << facts.error;
  EXPECT_EQ(facts.format, c.container);
  EXPECT_EQ(facts.codec, c.codec);
  if (c.tag != nullptr) {
    EXPECT_EQ(facts.tag, c.tag);
  }
  EXPECT_EQ(facts.width, c.width);
  EXPECT_EQ(facts.height, c.height);
  std::vector<int> expected = ExpectedIndices(movie, c.rate);
  EXPECT_EQ(facts.frames, static_cast<int>(expected.size()));
  if (c.format != Format::kWmv) {  // ASF keeps millisecond times and no frame rate
    EXPECT_EQ(facts.rate, std::to_string(static_cast<int>(c.rate)) + "/1");
  }

  if (c.key_frame_interval > 0) {
    // A key frame at every multiple of the interval; an encoder may add one at a scene cut.
    std::vector<int> keys = KeyFrameIndices(probed);
    for (int k = 0; k < static_cast<int>(expected.size()); k += c.key_frame_interval) {
      EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), k)) << "no key frame at " << k;
    }
    EXPECT_LT(keys.size(), expected.size());
  }

  std::vector<std::vector<uint8_t>> frames = DecodeFrames(probed, "gray");
  ASSERT_EQ(frames.size(), expected.size());
  for (std::size_t k = 0; k < frames.size(); ++k) {
    EXPECT_EQ(ReadPatternIndex(frames[k].data(), c.width, c.height, c.content.x, c.content.y,
                               c.content.w, c.content.h),
              expected[k])
        << "frame " << k;
  }
  if (c.padding >= 0) {
    std::vector<std::vector<uint8_t>> rgb = DecodeFrames(probed, "rgb24");
    ASSERT_FALSE(rgb.empty());
    // A pixel in the middle of the padding (left of the picture, or above it).
    const int px = c.content.x > 0 ? c.content.x / 2 : c.width / 2;
    const int py = c.content.x > 0 ? c.height / 2 : c.content.y / 2;
    const uint8_t* p = rgb[0].data() + (static_cast<std::ptrdiff_t>(py) * c.width + px) * 3;
    const int want[3] = {(c.padding >> 16) & 0xFF, (c.padding >> 8) & 0xFF, c.padding & 0xFF};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], want[i], 40) << "channel " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ExportTableTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ExportCase>& param) { return param.param.name; });

}  // namespace
}  // namespace playertest

namespace playertest {
namespace {

// A movie with sound (a later format version may store some): each format carries it, SWF as
// MP3 only, AVI as MP3 or PCM by SoundCompressFormat.
TEST_F(PlayerTest, SoundIsCarriedIntoEveryFormat) {
  TestMovie movie;
  movie.sound = true;
  std::string path = MakeMovie(movie);
  std::string pcm = MakeConfig({{"SoundCompressFormat", "Integer", "1"}}, "pcm.xml");
  struct Case {
    const char* file;
    const char* codec;
    int sample_rate;
  };
  const Case cases[] = {{"out.avi", "mp3", 44100}, {"pcm.avi", "pcm_s16le", 44100},
                        {"out.wmv", "wmav2", 44100}, {"out.swf", "mp3", 44100}};
  PlayerClient player;
  ASSERT_EQ(player.Start(), 0);
  ASSERT_EQ(player.Open(path), 0) << LogText();
  ASSERT_EQ(player.ExportAVI(PathIn("out.avi")), 0) << LogText();
  ASSERT_EQ(player.ExportAVI(PathIn("pcm.avi"), pcm), 0) << LogText();
  ASSERT_EQ(player.ExportWMV(PathIn("out.wmv")), 0) << LogText();
  ASSERT_EQ(player.ExportFlash(PathIn("out.swf")), 0) << LogText();
  ASSERT_TRUE(InflateSwf(PathIn("out.swf"), PathIn("out.swf")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    SoundFacts sound = ProbeSound(PathIn(c.file));
    EXPECT_EQ(sound.codec, c.codec);
    EXPECT_EQ(sound.sample_rate, c.sample_rate);
    EXPECT_NEAR(sound.duration, 2.0, 0.3);
    EXPECT_EQ(Probe(PathIn(c.file)).frames, movie.frames);
  }
  // 96 kHz is more than the WMA encoder takes, though it lists no rates: resampled to 48 kHz.
  TestMovie fast_sound = movie;
  fast_sound.sound_rate = 96000;
  ASSERT_EQ(player.Open(MakeMovie(fast_sound, "96k.kvr")), 0) << LogText();
  ASSERT_EQ(player.ExportWMV(PathIn("96k.wmv")), 0) << LogText();
  SoundFacts resampled = ProbeSound(PathIn("96k.wmv"));
  EXPECT_EQ(resampled.codec, "wmav2");
  EXPECT_EQ(resampled.sample_rate, 48000);
  EXPECT_NEAR(resampled.duration, 2.0, 0.3);
}

}  // namespace
}  // namespace playertest

namespace playertest {
namespace {

// Mean squared error of the luma of `a` against `b`, frame by frame, as PSNR in dB.
double Psnr(const std::vector<std::vector<uint8_t>>& a, const std::vector<std::vector<uint8_t>>& b) {
  double sum = 0;
  double count = 0;
  for (std::size_t f = 0; f < a.size() && f < b.size(); ++f) {
    for (std::size_t i = 0; i < a[f].size() && i < b[f].size(); ++i) {
      const double d = static_cast<double>(a[f][i]) - b[f][i];
      sum += d * d;
    }
    count += static_cast<double>(std::min(a[f].size(), b[f].size()));
  }
  const double mse = count > 0 ? sum / count : 0;
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

// Every rate-control value the player honours, set low and high on a detailed movie: the low
// setting gives a smaller file that is further from the source.
TEST_F(PlayerTest, QualityAndBitRateValuesChangeTheOutput) {
  TestMovie movie;
  movie.frames = 10;
  movie.detail = true;
  const std::string path = MakeMovie(movie);
  const std::vector<std::vector<uint8_t>> source = DecodeFrames(path, "gray");
  ASSERT_EQ(source.size(), 10u);
  const std::string xvid = std::to_string(0x44495658);
  struct Case {
    const char* name;
    Format format;
    std::vector<Setting> low;
    std::vector<Setting> high;
  };
  const Case cases[] = {
      {"AVI XVID VideoCodecQuality", Format::kAvi,
       {{"VideoCodecId", "Integer", xvid}, {"VideoCodecQuality", "Integer", "0"}},
       {{"VideoCodecId", "Integer", xvid}, {"VideoCodecQuality", "Integer", "10000"}}},
      {"AVI DIV3 VideoCodecQuality", Format::kAvi,
       {{"VideoCodecId", "Integer", std::to_string(0x33564944)}, {"VideoCodecQuality", "Integer", "0"}},
       {{"VideoCodecId", "Integer", std::to_string(0x33564944)}, {"VideoCodecQuality", "Integer", "7500"}}},
      {"AVI MJPG VideoCodecQuality", Format::kAvi,
       {{"VideoCodecId", "Integer", std::to_string(0x47504A4D)}, {"VideoCodecQuality", "Integer", "2000"}},
       {{"VideoCodecId", "Integer", std::to_string(0x47504A4D)}, {"VideoCodecQuality", "Integer", "10000"}}},
      {"WMV VideoQuality", Format::kWmv, {{"VideoQuality", "Integer", "0"}},
       {{"VideoQuality", "Integer", "80"}}},
      {"WMV VideoBitrate", Format::kWmv,
       {{"IsVideoVBR", "Integer", "0"}, {"VideoBitrate", "Integer", "100000"}},
       {{"IsVideoVBR", "Integer", "0"}, {"VideoBitrate", "Integer", "4000000"}}},
      {"Flash FLVQuality", Format::kSwf,
       {{"FLVQualityMode", "Integer", "1"}, {"FLVQuality", "Integer", "0"}, {"MXCompression", "Boolean", "false"}, {"ScaleToPercents", "Boolean", "true"}},
       {{"FLVQualityMode", "Integer", "1"}, {"FLVQuality", "Integer", "10000"}, {"MXCompression", "Boolean", "false"}, {"ScaleToPercents", "Boolean", "true"}}},
      {"Flash FLVBitrate", Format::kSwf,
       {{"FLVBitrate", "Integer", "100"}, {"MXCompression", "Boolean", "false"}, {"ScaleToPercents", "Boolean", "true"}},
       {{"FLVBitrate", "Integer", "4000"}, {"MXCompression", "Boolean", "false"}, {"ScaleToPercents", "Boolean", "true"}}},
  };
  PlayerClient player;
  ASSERT_EQ(player.Start(), 0);
  ASSERT_EQ(player.Open(path), 0) << LogText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* extension = c.format == Format::kAvi ? ".avi" : c.format == Format::kWmv ? ".wmv" : ".swf";
    std::uintmax_t size[2] = {};
    double psnr[2] = {};
    for (int high = 0; high < 2; ++high) {
      const std::string config = MakeConfig(high != 0 ? c.high : c.low);
      const std::string out = PathIn(std::string(high != 0 ? "high" : "low") + extension);
      const int32_t result = c.format == Format::kAvi   ? player.ExportAVI(out, config)
                             : c.format == Format::kWmv ? player.ExportWMV(out, config)
                                                        : player.ExportFlash(out, config);
      ASSERT_EQ(result, 0) << LogText();
      size[high] = std::filesystem::file_size(out);
      psnr[high] = Psnr(DecodeFrames(out, "gray"), source);
    }
    EXPECT_LT(size[0], size[1]);
    EXPECT_LT(psnr[0] + 1, psnr[1]);
    std::printf("%-28s low %8ju bytes %5.1f dB, high %8ju bytes %5.1f dB\n", c.name, size[0],
                psnr[0], size[1], psnr[1]);
  }
}

}  // namespace
}  // namespace playertest

namespace playertest {
namespace {

// A flash and a beep at the same movie time stay together in every format, whatever number of
// threads decodes the pictures (more threads hand out the first picture later), and when the
// sound starts a frame before the first picture.
TEST_F(PlayerTest, SoundStaysWithThePictureWhateverTheDecoderThreads) {
  TestMovie movie;
  movie.sound = true;
  movie.beep_from = 10;
  movie.left_out = {0};
  const std::string path = MakeMovie(movie);
  // The movie's own size, which the Flash template would fit into 1920 x 1200.
  const std::string same_size = MakeConfig({{"ScaleToPercents", "Boolean", "true"}});
  for (const char* threads : {"1", "8"}) {
    setenv("KV_PLAYER_DECODER_THREADS", threads, 1);
    PlayerClient player;
    ASSERT_EQ(player.Start(), 0);
    ASSERT_EQ(player.Open(path), 0) << LogText();
    for (const char* name : {"out.avi", "out.wmv", "out.swf"}) {
      SCOPED_TRACE(std::string(name) + " decoded with " + threads + " threads");
      const std::string out = PathIn(name);
      const std::string kind = std::string(name).substr(4);
      const int32_t result = kind == "avi"   ? player.ExportAVI(out)
                             : kind == "wmv" ? player.ExportWMV(out)
                                             : player.ExportFlash(out, same_size);
      ASSERT_EQ(result, 0) << LogText();
      if (kind == "swf") {
        ASSERT_TRUE(InflateSwf(out, out));
      }
      const ProbeFacts facts = Probe(out);
      const std::vector<std::vector<uint8_t>> frames = DecodeFrames(out, "gray");
      int flash = -1;
      for (std::size_t k = 0; k < frames.size() && flash < 0; ++k) {
        const int index = ReadPatternIndex(frames[k].data(), facts.width, facts.height, 0, 0,
                                           facts.width, facts.height);
        if (index == movie.beep_from) flash = static_cast<int>(k);
      }
      ASSERT_EQ(flash, movie.beep_from - 1);  // the export starts with the movie's first picture
      const SoundFacts sound = ProbeSound(out);
      EXPECT_NEAR(sound.onset, flash / movie.frame_rate, 1 / movie.frame_rate);
      std::printf("%s, %s decoder threads: the beep is %+.0f ms from the flash\n", name, threads,
                  (sound.onset - flash / movie.frame_rate) * 1000);
    }
  }
  unsetenv("KV_PLAYER_DECODER_THREADS");
}

}  // namespace
}  // namespace playertest
