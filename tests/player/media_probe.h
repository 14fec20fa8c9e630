// What a test can learn about an exported file from ffprobe and ffmpeg (run as programs).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace playertest {

struct ProbeFacts {
  bool ok = false;
  std::string format;   // container, as ffprobe names it
  std::string codec;    // codec_name of the first video stream
  std::string tag;      // codec_tag_string
  int width = 0;
  int height = 0;
  std::string rate;     // r_frame_rate, "10/1"
  int frames = 0;       // frames counted by decoding
  std::string error;    // ffprobe's complaint when !ok
};

ProbeFacts Probe(const std::string& path);

// The indices of the key frames of the first video stream: packets the container marks as
// key frames, or, in a container that marks none (SWF), the frames the decoder calls key frames.
std::vector<int> KeyFrameIndices(const std::string& path);

// The time of each frame of the first video stream, in seconds, in decoding order.
std::vector<double> FrameTimes(const std::string& path);

struct SoundFacts {
  std::string codec;  // empty: no sound stream
  int sample_rate = 0;
  double duration = 0;  // seconds of decoded sound
  // When the sound first gets loud (above a quarter of the test tone), in seconds after the
  // start of the file's picture; -1 when it never does.
  double onset = -1;
};
SoundFacts ProbeSound(const std::string& path);

// Every frame of the file decoded to `pixel_format` ("gray" or "rgb24") at the file's size.
std::vector<std::vector<uint8_t>> DecodeFrames(const std::string& path, const std::string& pixel_format);

// A compressed SWF ("CWS") inflated into an uncompressed one ("FWS") at `out`, since
// libavformat's SWF reader misreads compressed files; an uncompressed one is copied. False when
// the file is not an SWF.
bool InflateSwf(const std::string& in, const std::string& out);

}  // namespace playertest
