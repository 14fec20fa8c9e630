// Movies for the player's tests and benchmark, written in the movie format directly
// (docs/movie-format.md), and the test pattern they carry.
//
// The pattern: the picture is a grid of 4 x 2 large tiles, each black or white, holding the
// frame's index in binary (tile 0 at the top left is the lowest bit, row by row). Such tiles
// survive every lossy codec and any scaling, so the index can be read back from each exported
// frame.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace playertest {

inline constexpr int kPatternColumns = 4;
inline constexpr int kPatternRows = 2;
inline constexpr int kPatternBits = kPatternColumns * kPatternRows;

struct TestMovie {
  int width = 320;
  int height = 240;
  double frame_rate = 10;   // the KVR_FRAME_RATE tag and the spacing of frame times
  int frames = 20;          // frame indices 0 .. frames-1
  std::set<int> left_out;   // indices not written (the previous picture stays current)
  std::string version = "1";       // KVR_FORMAT_VERSION; empty: no tag
  std::string rate_tag = "";       // KVR_FRAME_RATE text; empty: from frame_rate
  bool write_rate_tag = true;
  // A second track of sound (a 440 Hz tone, stereo PCM) as long as the picture, as a later
  // format version may carry; it starts with the first frame's time even when that frame is
  // left out.
  bool sound = false;
  int sound_rate = 44100;
  // The tone sounds from this frame's time on, silence before it (-1: from the start): with
  // the pattern's change at that frame, a flash and a beep that belong together.
  int beep_from = -1;
  // A fine texture inside the tiles (the tiles stay clearly dark or light), so that an
  // encoder's quality shows in the size and fidelity of what it writes.
  bool detail = false;
  // Written frames from one key frame to the next (0: the encoder's default, 250, so a short
  // movie has a key frame only at its start). The recorder writes one every 50.
  int key_interval = 0;
};

// Writes `movie` to `path`; false with `error` set when it cannot.
bool WriteTestMovie(const std::string& path, const TestMovie& movie, std::string* error);

// The index a picture shows: `gray` is `width` x `height` luma bytes, and the pattern fills
// the rectangle (x, y, w, h) of it. -1 when a tile is neither clearly dark nor clearly light.
int ReadPatternIndex(const uint8_t* gray, int width, int height, int x, int y, int w, int h);

// The index each exported frame should show: output frame k at `out_rate` shows the movie's
// frame current at k / out_rate seconds.
std::vector<int> ExpectedIndices(const TestMovie& movie, double out_rate);

}  // namespace playertest
