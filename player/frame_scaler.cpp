#include "player/frame_scaler.h"

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "player/player_log.h"

namespace player {

namespace {

// Pictures the scaler keeps at most; beyond them a held picture is copied before drawing.
constexpr std::size_t kMostPictures = 8;

// Where pixel (x, y) lies in `plane`: the byte within its row, and the row.
struct PlanePlace {
  std::ptrdiff_t byte = 0;
  int row = 0;
};

PlanePlace Place(const AVPixFmtDescriptor* desc, int plane, int x, int y) {
  int step = 0;
  int component = 0;
  for (int c = 0; c < desc->nb_components; ++c) {
    if (desc->comp[c].plane == plane) {
      step = desc->comp[c].step;
      component = c;
      break;
    }
  }
  const bool chroma = !(desc->flags & AV_PIX_FMT_FLAG_RGB) && (component == 1 || component == 2);
  const int px = chroma ? x >> desc->log2_chroma_w : x;
  return {static_cast<std::ptrdiff_t>(px) * step, chroma ? y >> desc->log2_chroma_h : y};
}

// Fills `picture` with the colour 0x00BBGGRR, converted to its pixel format.
Status FillWithColour(AVFrame* picture, uint32_t bgr) {
  media::FramePtr solid(av_frame_alloc());
  if (!solid) return Fail("out of memory");
  solid->format = AV_PIX_FMT_BGR0;
  solid->width = picture->width;
  solid->height = picture->height;
  if (av_frame_get_buffer(solid.get(), 0) < 0) return Fail("out of memory");
  const uint8_t r = bgr & 0xFF, g = (bgr >> 8) & 0xFF, b = (bgr >> 16) & 0xFF;
  for (int y = 0; y < solid->height; ++y) {
    uint8_t* row = solid->data[0] + static_cast<std::ptrdiff_t>(y) * solid->linesize[0];
    for (int x = 0; x < solid->width; ++x) {
      row[4 * x] = b;
      row[4 * x + 1] = g;
      row[4 * x + 2] = r;
      row[4 * x + 3] = 0;
    }
  }
  media::SwsPtr convert(sws_getContext(solid->width, solid->height, AV_PIX_FMT_BGR0, picture->width,
                                picture->height, static_cast<AVPixelFormat>(picture->format),
                                SWS_POINT, nullptr, nullptr, nullptr));
  if (!convert) return Fail("the pixel format conversion for the padding is not supported");
  sws_scale(convert.get(), solid->data, solid->linesize, 0, solid->height, picture->data,
            picture->linesize);
  return {};
}

// Whether the padding of a picture in this format can be copied row by row from a strip of
// the colour: whole bytes per pixel, chroma halved at most (the content rectangle lies on even
// coordinates).
bool CopiesRows(const AVPixFmtDescriptor* desc) {
  return (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)) == 0 &&
         desc->log2_chroma_w <= 1 && desc->log2_chroma_h <= 1;
}

// Fills the picture's border around the content rectangle with the padding colour: a strip of
// the picture's width is converted from the colour once, and its first row (in each plane)
// copied into the border, so a large picture is not converted whole.
Status FillPadding(AVFrame* picture, const ExportPlan& plan) {
  const int x0 = plan.content_x;
  const int y0 = plan.content_y;
  const int x1 = x0 + plan.content_width;
  const int y1 = y0 + plan.content_height;
  if (x0 == 0 && y0 == 0 && x1 == picture->width && y1 == picture->height) return {};
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
  if (desc == nullptr || !CopiesRows(desc)) return FillWithColour(picture, plan.padding_bgr);

  media::FramePtr strip(av_frame_alloc());
  if (!strip) return Fail("out of memory");
  strip->format = picture->format;
  strip->width = picture->width;
  strip->height = 2;
  if (av_frame_get_buffer(strip.get(), 0) < 0) return Fail("out of memory");
  Status filled = FillWithColour(strip.get(), plan.padding_bgr);
  if (!filled.ok()) return filled;

  auto fill = [&](int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    for (int plane = 0; plane < 4 && picture->data[plane] != nullptr; ++plane) {
      const PlanePlace from = Place(desc, plane, x, y);
      const PlanePlace to = Place(desc, plane, x + w, y + h);
      for (int row = from.row; row < to.row; ++row) {
        std::memcpy(picture->data[plane] + static_cast<std::ptrdiff_t>(row) * picture->linesize[plane] + from.byte,
                    strip->data[plane] + from.byte, static_cast<std::size_t>(to.byte - from.byte));
      }
    }
  };
  fill(0, 0, picture->width, y0);                          // above
  fill(0, y1, picture->width, picture->height - y1);       // below
  fill(0, y0, x0, plan.content_height);                    // left
  fill(x1, y0, picture->width - x1, plan.content_height);  // right
  return {};
}

}  // namespace

Status FrameScaler::Init(const ExportPlan& plan) {
  plan_ = plan;
  pictures_.clear();
  Status added = AddPicture();
  current_ = added.ok() ? pictures_.front().get() : nullptr;
  return added;
}

Status FrameScaler::AddPicture() {
  media::FramePtr picture(av_frame_alloc());
  if (!picture) return Fail("out of memory");
  picture->format = plan_.pixel_format;
  picture->width = plan_.width;
  picture->height = plan_.height;
  if (av_frame_get_buffer(picture.get(), 0) < 0) return Fail("out of memory");
  Status filled = FillPadding(picture.get(), plan_);
  if (!filled.ok()) return filled;
  pictures_.push_back(std::move(picture));
  return {};
}

AVFrame* FrameScaler::WritablePicture() {
  for (media::FramePtr& picture : pictures_) {
    if (av_frame_is_writable(picture.get())) return picture.get();
  }
  if (pictures_.size() < kMostPictures && AddPicture().ok()) return pictures_.back().get();
  // Every picture is held: the first is copied (its padding with it) and drawn into.
  if (pictures_.empty() || av_frame_make_writable(pictures_.front().get()) < 0) return nullptr;
  return pictures_.front().get();
}

AVFrame* FrameScaler::Draw(const AVFrame* source) {
  AVFrame* picture = WritablePicture();
  if (picture == nullptr) {
    Log(LogLevel::kError, "out of memory for an output picture");
    return nullptr;
  }
  // The scaler is made for the first frame's size and format; later frames of the same movie
  // share them, and a change (a damaged stream) rebuilds it.
  sws_.reset(sws_getCachedContext(sws_.release(), source->width, source->height,
                                  static_cast<AVPixelFormat>(source->format), plan_.content_width,
                                  plan_.content_height, plan_.pixel_format, SWS_BICUBIC, nullptr,
                                  nullptr, nullptr));
  if (!sws_) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(source->format));
    Log(LogLevel::kError, std::string("no conversion from the movie's pixel format ") +
                              (name != nullptr ? name : "?"));
    return nullptr;
  }
  // Pointers to the content rectangle in each plane.
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(plan_.pixel_format);
  uint8_t* target[4] = {};
  int pitch[4] = {};
  for (int plane = 0; plane < 4 && picture->data[plane] != nullptr; ++plane) {
    const PlanePlace at = Place(desc, plane, plan_.content_x, plan_.content_y);
    target[plane] = picture->data[plane] + static_cast<std::ptrdiff_t>(at.row) * picture->linesize[plane] + at.byte;
    pitch[plane] = picture->linesize[plane];
  }
  sws_scale(sws_.get(), source->data, source->linesize, 0, source->height, target, pitch);
  current_ = picture;
  return picture;
}

}  // namespace player
