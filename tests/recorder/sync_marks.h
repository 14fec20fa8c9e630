// Reads back what kv_flash_tone left in a recorded movie or an export of it: when each flash
// first shows and when each tone begins, on the file's own timeline. Decodes with libavformat,
// libavcodec, libswscale and libswresample, in process, so any container the player writes will do.
#pragma once

#include <string>
#include <vector>

namespace rectest {

struct SyncMarks {
  std::string error;                 // empty when the file was read to its end
  std::vector<double> frames_ms;     // each picture's time
  std::vector<int> square_gray;      // the mean gray (0-255) of the flash square in each picture
  std::vector<size_t> flash_frames;  // the index of each flash's first picture, in order
  std::vector<double> tones_ms;      // the first loud sample of each tone, in order
  // Times are milliseconds after the file's first picture.
  double FlashMs(size_t i) const { return frames_ms[flash_frames[i]]; }
};

// The marks of the file at `path`, whose pictures show a screen of `screen_width` x
// `screen_height` pixels (scaled to the file's size, if it differs) with the client's square on it.
SyncMarks ReadSyncMarks(const std::string& path, int screen_width, int screen_height);

}  // namespace rectest
