/*
 * Applies the movie's fixed settings to libav encoder, container and muxer objects. The encoder
 * settings only take effect if made before the encoder is opened, and the tags must be set before
 * the header is written.
 */
#include "media/movie_format.h"

#include <cstdio>

extern "C" {
#include <libavutil/opt.h>
}

namespace media {

void SetVideoEncoderOptions(AVCodecContext* encoder, int width, int height, int keyframe_interval) {
  encoder->width = width;
  encoder->height = height;
  encoder->pix_fmt = kVideoPixelFormat;
  encoder->time_base = kMovieTimeBase;
  // With no interval given, the encoder's own key frame and B-frame settings stay in force.
  if (keyframe_interval > 0) {
    encoder->gop_size = keyframe_interval;
    encoder->max_b_frames = 0;
  }
  encoder->thread_count = 1;
  // Matroska keeps the codec's setup in its track header, not in each key frame.
  encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(encoder->priv_data, "preset", "ultrafast", 0);
  av_opt_set(encoder->priv_data, "qp", "0", 0);
}

void SetMovieTags(AVFormatContext* movie, const std::string& version, const std::string& frame_rate) {
  if (!version.empty()) av_dict_set(&movie->metadata, kFormatVersionTag, version.c_str(), 0);
  if (!frame_rate.empty()) av_dict_set(&movie->metadata, kFrameRateTag, frame_rate.c_str(), 0);
}

AVDictionary* MovieMuxerOptions() {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "cluster_time_limit", kClusterTimeLimitMs, 0);
  return options;
}

std::string FrameRateText(double frames_per_second) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", frames_per_second);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  // The point stops the zero stripping, so "30.000" becomes "30." and then "30", not "3"; "29.970"
  // ends as "29.97" and has no point to drop.
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace media
