// The movie file (docs/movie-format.md) as code: its container, tags, version, time base and the
// settings of its video track. The recorder writes by it, the player reads by it, and the tests'
// movie writers make their movies from it, so the three cannot drift apart.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace media {

// The container: Matroska, in clusters of at most one second, so that a killed recorder leaves
// a file readable up to about its last second.
inline constexpr const char* kMovieContainer = "matroska";
inline constexpr const char* kClusterTimeLimitMs = "1000";

// Global tags: the format version (a decimal integer) and the capture frame rate.
inline constexpr const char* kFormatVersionTag = "KVR_FORMAT_VERSION";
inline constexpr const char* kFrameRateTag = "KVR_FRAME_RATE";

// The version the recorder writes: 1 for pictures alone, 2 when the movie has a sound track (so
// a movie without sound reads as it always has). The newest one the player reads.
inline constexpr int kMovieFormatVersion = 1;
inline constexpr int kSoundMovieFormatVersion = 2;
inline constexpr int kNewestMovieFormat = 2;
inline constexpr int MovieFormatVersion(bool has_sound) {
  return has_sound ? kSoundMovieFormatVersion : kMovieFormatVersion;
}

// Every stream of the movie counts time in milliseconds of recording, pauses taken out.
inline constexpr AVRational kMovieTimeBase{1, 1000};

// The video track: lossless RGB H.264 from bgr0 pictures.
inline constexpr const char* kVideoEncoderName = "libx264rgb";
inline constexpr AVPixelFormat kVideoPixelFormat = AV_PIX_FMT_BGR0;

// Sets up an encoder context of kVideoEncoderName for the movie's pictures of `width` x
// `height`: pixel format, time base, one thread (the output follows the input without a delay
// of several frames), the codec setup in the track header, preset ultrafast at qp 0. A
// `keyframe_interval` above 0 makes a key frame every that many frames, without B-frames.
void SetVideoEncoderOptions(AVCodecContext* encoder, int width, int height, int keyframe_interval = 0);

// Puts the version and frame rate tags on a movie about to be written; an empty text leaves
// that tag out.
void SetMovieTags(AVFormatContext* movie, const std::string& version, const std::string& frame_rate);

// The muxer's options for a movie (the cluster length); the caller frees them.
AVDictionary* MovieMuxerOptions();

// The frame rate as the tag writes it: "13", "29.97" (at most three decimals).
std::string FrameRateText(double frames_per_second);

}  // namespace media
