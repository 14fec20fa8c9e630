// Reads a recorded movie back with libavformat/libavcodec for the tests: its tags, size, whether
// it has an index, and each frame's time with the value of the test pattern's clock strip.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rectest {

struct MovieFrame {
  int64_t pts_ms = 0;
  int clock = -1;  // hundredths of a second the pattern showed; -1 when no strip is there
};

struct Movie {
  std::string error;  // empty when the file was read to its end
  std::map<std::string, std::string> tags;
  std::string codec;
  int width = 0;
  int height = 0;
  bool finished = false;  // the trailer is there: durations and the index
  std::vector<MovieFrame> frames;
};

Movie ReadMovie(const std::string& path);

}  // namespace rectest
