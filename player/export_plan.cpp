/*
 * Turns parsed export settings and the movie's size and frame rate into one ExportPlan, without
 * opening any output. PlanExport runs the steps in a fixed order: the codec comes first, because
 * the size limits and the rate control both depend on the encoder picked. Values that are merely
 * too large or too small are adjusted with a log line, while a codec that cannot be encoded ends
 * the planning with a failure. CheckFrameCount works on a finished plan, and the exporter calls it
 * before the output is created and again while frames are being encoded.
 */
#include "player/export_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "player/player_log.h"

namespace player {

namespace {

// Frames per second an export writes at most; a movie tagged faster is thinned out. A slower
// rate than the lowest is raised to it (SWF keeps the rate in 8.8 fixed point).
constexpr double kHighestOutputRate = 120;
constexpr double kLowestOutputRate = 1;
// The largest side of an output picture.
constexpr int kLargestSide = 4096;
// SWF counts frames in 16 bits.
constexpr int64_t kMostSwfFrames = 65535;

// The library's own encoder for a codec (by the codec's name first, so that no hardware
// wrapper is picked), or null.
const AVCodec* NativeEncoder(AVCodecID id) {
  // An encoder's name can differ from its codec's name: FLV1 is the codec "flv1" but its encoder
  // is "flv". The lookup by name then finds nothing, and the lookup by ID takes over.
  const AVCodec* codec = avcodec_find_encoder_by_name(avcodec_get_name(id));
  if (codec != nullptr && codec->id == id) return codec;
  return avcodec_find_encoder(id);
}

// Sets the muxer, tag, encoder and pixel format. On failure the plan is left partly filled, so the
// caller must not use it.
Status ChooseCodec(const ExportSettings& s, ExportPlan* plan) {
  AVCodecID id = AV_CODEC_ID_NONE;
  switch (s.kind) {
    case ExportKind::kAvi: {
      plan->muxer = "avi";
      // av_codec_get_id expects a list of tables that ends in null.
      const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
      id = av_codec_get_id(tables, s.codec_id);
      if (id == AV_CODEC_ID_NONE) {
        return Fail("AVI VideoCodecId " + FourccText(s.codec_id) +
                    " is not a video codec of the AVI codec table");
      }
      // Several four-character codes can stand for one codec, so the code asked for is kept for
      // the stream header. The other two formats leave the tag at 0.
      plan->codec_tag = s.codec_id;
      break;
    }
    case ExportKind::kWmv:
      plan->muxer = "asf";
      // 1 asks for WMV7; every other code for the newest this library can encode, WMV8.
      id = s.codec_id == 1 ? AV_CODEC_ID_WMV1 : AV_CODEC_ID_WMV2;
      // The loader falls back to 5 when no value is given, so that default also takes this path
      // and is logged.
      if (s.codec_id != 1 && s.codec_id != 2) {
        Log(LogLevel::kInfo, "WMV VideoCodecId " + std::to_string(s.codec_id) +
                                 " has no encoder here; writing WMV8");
      }
      break;
    case ExportKind::kFlash:
      plan->muxer = "swf";
      id = s.codec_id == 1 ? AV_CODEC_ID_FLASHSV : AV_CODEC_ID_FLV1;
      // The exporter raises a lower FlashVersion to this number when it finishes the file.
      plan->min_flash_version = s.codec_id == 1 ? 7 : 6;
      break;
  }
  plan->encoder = NativeEncoder(id);
  if (plan->encoder == nullptr) {
    std::string what = s.kind == ExportKind::kAvi ? "AVI VideoCodecId " + FourccText(s.codec_id) + " (" +
                                                        avcodec_get_name(id) + ")"
                                                  : std::string(avcodec_get_name(id));
    return Fail(what + ": this library has no encoder for it");
  }
  // The choice is made against 8-bit planar RGB without alpha, so an encoder that takes several
  // formats gets the one losing least from an RGB picture. An encoder that publishes no list gets
  // BGR24.
  const AVPixelFormat* formats = plan->encoder->pix_fmts;
  plan->pixel_format = formats != nullptr
                           ? avcodec_find_best_pix_fmt_of_list(formats, AV_PIX_FMT_GBRP, 0, nullptr)
                           : AV_PIX_FMT_BGR24;
  return {};
}

// Rounds to the nearest even number, at least 2: 401 gives 402, and 0.4 gives 2.
int Even(double v) { return std::max(2, static_cast<int>(std::lround(v / 2)) * 2); }

// The box is the whole output picture and the content is the movie's picture inside it. Both stay
// fractional until the end, so rounding happens once. Needs plan->encoder to be set.
void ChooseSize(const ExportSettings& s, const MovieInfo& movie, ExportPlan* plan) {
  const double w = movie.width;
  const double h = movie.height;
  double box_w = w;
  double box_h = h;
  double content_w = w;
  double content_h = h;
  if (s.scale_to_percent) {
    box_w = content_w = w * s.width_percent / 100;
    // With the aspect kept, the height percentage is ignored: 800x600 at 50 percent wide gives
    // 400x300.
    box_h = content_h = h * (s.keep_aspect ? s.width_percent : s.height_percent) / 100;
  } else {
    if (s.width > 0) box_w = s.width;
    if (s.height > 0) box_h = s.height;
    // With one side given, the other follows from the movie's shape: width 400 for an 800x600
    // movie makes the box 400x300. Left at 600, the box would be filled up with padding.
    if (s.keep_aspect && s.width > 0 && s.height == 0) box_h = h * s.width / w;
    if (s.keep_aspect && s.height > 0 && s.width == 0) box_w = w * s.height / h;
    content_w = box_w;
    content_h = box_h;
    if (s.keep_aspect) {
      // The smaller ratio makes both sides fit: 800x600 in a 400x400 box gives f = 0.5 and a
      // content of 400x300.
      double f = std::min(box_w / w, box_h / h);
      content_w = w * f;
      content_h = h * f;
    }
  }
  // Every encoder here takes even sizes; Microsoft Video 1 works on 4x4 blocks. Flash Screen
  // Video stores each side in 12 bits.
  const AVCodecID id = plan->encoder->id;
  const int align = id == AV_CODEC_ID_MSVIDEO1 ? 4 : 2;
  // Rounded down to a multiple of the alignment, so Flash Screen Video gets 4094 and the others
  // 4096.
  const int largest = (id == AV_CODEC_ID_FLASHSV ? 4095 : kLargestSide) / align * align;
  // A size beyond the largest side shrinks as a whole, keeping its shape.
  const double over = std::max(box_w, box_h) / largest;
  // Box and content shrink by the same factor, so the padding keeps its proportion: an 8000x6000
  // box becomes 4096x3072.
  if (over > 1) {
    box_w /= over;
    box_h /= over;
    content_w /= over;
    content_h /= over;
  }
  // Both clamp limits are multiples of the alignment, so clamping cannot undo it.
  auto aligned = [align, largest](double v) {
    int n = static_cast<int>(std::lround(v / align)) * align;
    return std::clamp(n, 16, largest);
  };
  plan->width = aligned(box_w);
  plan->height = aligned(box_h);
  // Content is rounded to 2 but the box may be rounded to 4: a side of 401 gives 402 for the
  // content and 400 for the box. The minimum keeps the content inside.
  plan->content_width = std::min(Even(content_w), plan->width);
  plan->content_height = std::min(Even(content_h), plan->height);
  // Centres the content on an even offset, which keeps it on whole chroma samples in 4:2:0
  // formats. A gap of 6 puts 2 before the picture and 4 after it.
  plan->content_x = (plan->width - plan->content_width) / 4 * 2;
  plan->content_y = (plan->height - plan->content_height) / 4 * 2;
  if (over > 1) {
    Log(LogLevel::kWarning, "the output size " + std::to_string(std::lround(box_w * over)) + "x" +
                                std::to_string(std::lround(box_h * over)) + " is larger than " +
                                avcodec_get_name(id) + " takes (" + std::to_string(largest) +
                                " on a side); using " + std::to_string(plan->width) + "x" +
                                std::to_string(plan->height) + ", the same shape");
  }
}

}  // namespace

std::string FourccText(uint32_t fourcc) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    // The lowest byte is the first character, so 0x4356534D reads M, S, V, C.
    char c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    // Where char is signed, bytes from 0x80 up are negative and the first test catches them; where
    // it is unsigned, the second does.
    if (c < 0x20 || c > 0x7E) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", fourcc);
      return hex;
    }
    text += c;
  }
  return "\"" + text + "\"";
}

// The plan is reset first, so nothing from an earlier use survives.
Status PlanExport(const ExportSettings& s, const MovieInfo& movie, ExportPlan* plan) {
  *plan = ExportPlan{};
  Status codec = ChooseCodec(s, plan);
  if (!codec.ok()) return codec;
  ChooseSize(s, movie, plan);
  plan->padding_bgr = s.padding_bgr;
  double rate = s.movie_frame_rate ? movie.frame_rate : s.custom_frame_rate;
  if (rate > kHighestOutputRate) {
    Log(LogLevel::kWarning, "the movie's frame rate " + std::to_string(rate) +
                                " is too high for an export; using " + std::to_string(kHighestOutputRate));
    rate = kHighestOutputRate;
  }
  if (rate < kLowestOutputRate) {
    Log(LogLevel::kWarning, "the frame rate " + std::to_string(rate) + " is too low for an export; using " +
                                std::to_string(kLowestOutputRate));
    rate = kLowestOutputRate;
  }
  // Other containers keep 0, which switches CheckFrameCount off.
  if (s.kind == ExportKind::kFlash) plan->max_frames = kMostSwfFrames;
  // Numerator and denominator are both held to 1000, which is enough for rates up to 120; 7.5
  // becomes 15/2.
  plan->frame_rate = av_d2q(rate, 1000);
  plan->gop = s.key_frame_interval;

  // Rate control where the encoder has one (the MPEG-like encoders); Microsoft Video 1, Flash
  // Screen Video and raw video have none.
  const AVCodecID id = plan->encoder->id;
  const bool has_rate_control = id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_MJPEG ||
                                id == AV_CODEC_ID_WMV1 || id == AV_CODEC_ID_WMV2 ||
                                id == AV_CODEC_ID_FLV1 || id == AV_CODEC_ID_MSMPEG4V3 ||
                                id == AV_CODEC_ID_MSMPEG4V2 || id == AV_CODEC_ID_H263;
  // A bit rate takes precedence over quality. Encoders outside the list keep both at 0, whatever
  // the settings say.
  if (has_rate_control) {
    if (s.bit_rate > 0) {
      plan->bit_rate = s.bit_rate;
    } else {
      // Maps quality to the quantiser backwards, with rounding: 100 gives 2, 0 gives 31, and 75
      // gives 31 - 2225 / 100 = 9.
      plan->qscale = std::clamp(31 - (s.quality_percent * 29 + 50) / 100, 2, 31);
    }
  }
  return {};
}

// A count equal to the limit still fits. At 25 frames per second the 65535 frames of a SWF last
// about 2621 seconds.
Status CheckFrameCount(const ExportPlan& plan, int64_t frames) {
  if (plan.max_frames <= 0 || frames <= plan.max_frames) return {};
  const double rate = av_q2d(plan.frame_rate);
  char text[256];
  std::snprintf(text, sizeof text,
                "the movie needs about %lld frames at %g frames per second, and %s holds at most %lld "
                "(%.0f s at this rate); export it at a lower frame rate (FrameRateMode 1, "
                "FrameRateCustom)",
                static_cast<long long>(frames), rate, plan.muxer,
                static_cast<long long>(plan.max_frames), static_cast<double>(plan.max_frames) / rate);
  return Fail(text);
}

}  // namespace player
