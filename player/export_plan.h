// What an export writes, decided from its settings and the movie before anything is opened:
// the container, the encoder and its tag, the picture size with the place of the movie's
// picture in it, the frame rate and the rate control.
#pragma once

#include <cstdint>

#include "media/av_owners.h"
#include "player/export_settings.h"
#include "player/movie_reader.h"
#include "player/status.h"

namespace player {

struct ExportPlan {
  const char* muxer = "";             // libavformat's name of the container
  const AVCodec* encoder = nullptr;
  uint32_t codec_tag = 0;             // 0 lets the muxer choose
  AVPixelFormat pixel_format = AV_PIX_FMT_NONE;
  int width = 0;                      // the output picture
  int height = 0;
  int content_x = 0;                  // where the movie's picture goes; the rest is padding
  int content_y = 0;
  int content_width = 0;
  int content_height = 0;
  uint32_t padding_bgr = 0xFFFFFF;
  AVRational frame_rate{10, 1};
  int gop = 0;                        // 0: the encoder's default
  int64_t bit_rate = 0;               // > 0: rate control by bit rate
  int qscale = 0;                     // > 0: constant quantiser (2 best .. 31 worst)
  int min_flash_version = 0;          // Flash: the lowest version that can hold the codec
  int64_t max_frames = 0;             // > 0: the most frames the container can count
};

// Whether `frames` frames fit into the container of `plan`; otherwise a failure that says how
// long a movie fits at the plan's frame rate.
Status CheckFrameCount(const ExportPlan& plan, int64_t frames);

// A codec the settings ask for that the library cannot encode fails with kCannotProcess and
// names the codec.
Status PlanExport(const ExportSettings& settings, const MovieInfo& movie, ExportPlan* plan);

// "MSVC" for 0x4356534D; "0x..." when the code holds bytes that are not printable.
std::string FourccText(uint32_t fourcc);

}  // namespace player
