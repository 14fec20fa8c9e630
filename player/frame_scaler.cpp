#include "player/frame_scaler.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "player/player_log.h"

namespace player {

namespace {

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

}  // namespace

Status FrameScaler::Init(const ExportPlan& plan) {
  plan_ = plan;
  picture_.reset(av_frame_alloc());
  if (!picture_) return Fail("out of memory");
  picture_->format = plan.pixel_format;
  picture_->width = plan.width;
  picture_->height = plan.height;
  if (av_frame_get_buffer(picture_.get(), 0) < 0) return Fail("out of memory");
  return FillWithColour(picture_.get(), plan.padding_bgr);
}

AVFrame* FrameScaler::Draw(const AVFrame* source) {
  if (av_frame_make_writable(picture_.get()) < 0) {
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
  for (int plane = 0; plane < 4 && picture_->data[plane] != nullptr; ++plane) {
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
    const int x = chroma ? plan_.content_x >> desc->log2_chroma_w : plan_.content_x;
    const int y = chroma ? plan_.content_y >> desc->log2_chroma_h : plan_.content_y;
    target[plane] = picture_->data[plane] + static_cast<std::ptrdiff_t>(y) * picture_->linesize[plane] +
                    static_cast<std::ptrdiff_t>(x) * step;
    pitch[plane] = picture_->linesize[plane];
  }
  sws_scale(sws_.get(), source->data, source->linesize, 0, source->height, target, pitch);
  return picture_.get();
}

}  // namespace player
