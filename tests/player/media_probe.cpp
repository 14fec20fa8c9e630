/*
 * Turns the text and raw bytes that ffprobe and ffmpeg write to standard output into plain values
 * a test can compare. Each query runs the programs afresh on the path and keeps no state, so calls
 * may come in any order. Probe and ProbeSound read labelled key=value lines, while the key frame
 * and time queries read bare values, one line per packet or frame. DecodeFrames first calls Probe,
 * because raw video carries no picture size of its own. InflateSwf uses zlib alone, rewriting a
 * compressed SWF so that the other functions can be given the result.
 */
#include "media_probe.h"

#include <zlib.h>

#include <cstdlib>
#include <exception>
#include <sstream>
#include <utility>
#include <vector>

#include "support/file_util.h"
#include "support/run_process.h"

namespace playertest {
namespace {

// The key=value lines of ffprobe's default output, in order; other lines are passed over.
std::vector<std::pair<std::string, std::string>> KeyValues(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t eq = line.find('=');
    // Splits at the first '=', so a value may itself contain one: "a=b=c" gives "a" and "b=c".
    if (eq != std::string::npos) pairs.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return pairs;
}

}  // namespace

ProbeFacts Probe(const std::string& path) {
  ProbeFacts facts;
  testsupport::ProcessResult r = testsupport::RunProcess(
      "/usr/bin/ffprobe",
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
       "stream=codec_name,codec_tag_string,width,height,r_frame_rate,nb_read_frames:format=format_name",
       "-of", "default=noprint_wrappers=1", path});
  facts.error = r.err;
  // The error text is already stored, so a failed run returns with ok still false and the reason
  // filled in.
  if (r.exit_code != 0) return facts;
  for (const auto& [key, value] : KeyValues(r.out)) {
    if (key == "format_name") facts.format = value;
    if (key == "codec_name") facts.codec = value;
    if (key == "codec_tag_string") facts.tag = value;
    if (key == "width") facts.width = std::stoi(value);
    if (key == "height") facts.height = std::stoi(value);
    if (key == "r_frame_rate") facts.rate = value;
    if (key == "nb_read_frames") facts.frames = std::stoi(value);
  }
  // A file without a video stream can still yield a format name, so success hangs on a codec
  // having been reported.
  facts.ok = !facts.codec.empty();
  return facts;
}

std::vector<int> KeyFrameIndices(const std::string& path) {
  // Some decoders (Microsoft Video 1) call every frame a key frame; the container's marks say
  // what the encoder wrote.
  auto flagged = [&](const std::string& entries, char key) {
    testsupport::ProcessResult r = testsupport::RunProcess(
        "/usr/bin/ffprobe", {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             entries, "-of", "csv=print_section=0", path});
    std::vector<int> keys;
    std::istringstream lines(r.out);
    int index = 0;
    // The index advances on every line, matching or not, so it stays the packet's or frame's
    // position: flags starting K, _, _, K give {0, 3}.
    for (std::string line; std::getline(lines, line); ++index) {
      if (!line.empty() && line[0] == key) keys.push_back(index);
    }
    return keys;
  };
  std::vector<int> keys = flagged("packet=flags", 'K');
  return keys.empty() ? flagged("frame=key_frame", '1') : keys;
}

std::vector<double> FrameTimes(const std::string& path) {
  testsupport::ProcessResult r = testsupport::RunProcess(
      "/usr/bin/ffprobe", {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                           "frame=pts_time", "-of", "csv=print_section=0", path});
  std::vector<double> times;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    try {
      times.push_back(std::stod(line));
    } catch (const std::exception&) {
      // Keeps one entry per output line, so the indices still match the frames.
      times.push_back(-1);  // a frame without a time
    }
  }
  return times;
}

SoundFacts ProbeSound(const std::string& path) {
  SoundFacts facts;
  testsupport::ProcessResult r = testsupport::RunProcess(
      "/usr/bin/ffprobe", {"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                           "stream=codec_name,sample_rate", "-of",
                           "default=noprint_wrappers=1", path});
  for (const auto& [key, value] : KeyValues(r.out)) {
    if (key == "codec_name") facts.codec = value;
    if (key == "sample_rate") facts.sample_rate = std::stoi(value);
  }
  // The length of the decoded sound (SWF files tell no duration).
  testsupport::ProcessResult decoded = testsupport::RunProcess(
      "/usr/bin/ffmpeg", {"ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le",
                          "-ac", "1", "-ar", "8000", "-"});
  // Two bytes a sample at 8000 mono samples a second: 16000 bytes are 1 s. Without decoded sound
  // this is 0, the loop below does not run and onset stays -1.
  facts.duration = static_cast<double>(decoded.out.size()) / 2 / 8000;
  // The time of each stream's first decoded frame: the decoded sound begins there (a decoder
  // may hand out nothing for its first packet, whose time the stream's start would give).
  auto start_of = [&](const char* stream) {
    testsupport::ProcessResult probe = testsupport::RunProcess(
        "/usr/bin/ffprobe", {"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                             "frame=pts_time", "-of", "csv=print_section=0", path});
    try {
      return std::stod(probe.out);  // the first line
    } catch (const std::exception&) {
      return 0.0;
    }
  };
  for (std::size_t i = 0; i + 1 < decoded.out.size(); i += 2) {
    // Joins two little-endian bytes. The uint8_t casts stop a low byte of 0x80 or more from
    // sign-extending over the high one; the int16_t cast then restores the sign.
    const auto v = static_cast<int16_t>(static_cast<uint8_t>(decoded.out[i]) |
                                        static_cast<uint8_t>(decoded.out[i + 1]) << 8);
    if (std::abs(v) > 2000) {
      // The sample's place in the sound is shifted from the audio's start to the picture's. With i
      // = 32000, sound starting at 0.05 and picture at 0: 0.05 + 16000 / 8000 - 0 = 2.05 s.
      facts.onset = start_of("a:0") + static_cast<double>(i / 2) / 8000 - start_of("v:0");
      break;
    }
  }
  return facts;
}

std::vector<std::vector<uint8_t>> DecodeFrames(const std::string& path, const std::string& pixel_format) {
  std::vector<std::vector<uint8_t>> frames;
  ProbeFacts facts = Probe(path);
  if (!facts.ok) return frames;
  // Passthrough keeps ffmpeg from repeating or dropping frames to even out the rate, so the output
  // holds the frames as decoded.
  testsupport::ProcessResult r = testsupport::RunProcess(
      "/usr/bin/ffmpeg", {"ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-f",
                          "rawvideo", "-pix_fmt", pixel_format, "-"});
  if (r.exit_code != 0) return frames;
  // Bytes in one picture: 320x240 takes 76800 as gray and 230400 as rgb24. Any format other than
  // rgb24 is counted at one byte a pixel.
  const std::size_t size = static_cast<std::size_t>(facts.width) * facts.height *
                           (pixel_format == "rgb24" ? 3 : 1);
  // An incomplete picture at the end of the output is left out.
  for (std::size_t at = 0; at + size <= r.out.size(); at += size) {
    frames.emplace_back(r.out.begin() + static_cast<std::ptrdiff_t>(at),
                        r.out.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
  return frames;
}

bool InflateSwf(const std::string& in, const std::string& out) {
  std::string bytes = testsupport::ReadFileBytes(in);
  if (bytes.size() < 8) return false;
  if (bytes.compare(0, 3, "FWS") == 0) {
    testsupport::WriteFileBytes(out, bytes);
    return true;
  }
  if (bytes.compare(0, 3, "CWS") != 0) return false;
  // Bytes 4 to 7 hold the little-endian length of the uncompressed file, including its 8 header
  // bytes: 1008 means a body of 1000.
  const uint32_t length = static_cast<uint8_t>(bytes[4]) | static_cast<uint8_t>(bytes[5]) << 8 |
                          static_cast<uint8_t>(bytes[6]) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>(bytes[7])) << 24;
  if (length < 8) return false;
  std::string body(length - 8, '\0');
  uLongf body_size = body.size();
  // body_size goes in as the room available and comes back as the bytes produced. Data that
  // inflates to more than the header promises fails in zlib, and data that inflates to less fails
  // the size comparison; either way nothing is written to `out`.
  if (uncompress(reinterpret_cast<Bytef*>(body.data()), &body_size,
                 reinterpret_cast<const Bytef*>(bytes.data() + 8), bytes.size() - 8) != Z_OK ||
      body_size != body.size()) {
    return false;
  }
  // Only the signature changes: the version byte and the length are carried over, since the length
  // already describes the uncompressed file.
  testsupport::WriteFileBytes(out, "FWS" + bytes.substr(3, 5) + body);
  return true;
}

}  // namespace playertest
