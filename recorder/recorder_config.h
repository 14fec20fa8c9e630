// The recorder configuration values this recorder honours, read from a recorder configuration
// file (the file KVCmd's /export-configs writes as "KVCmd Recorder.xml") with the settings
// store. A value that is missing keeps the recorder template's default; docs/recorder.md lists
// the honoured values and those without a meaning here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvrec {

enum class AreaMode { kScreen = 0, kRegion = 1, kMonitor = 2 };

struct RecorderConfig {
  double frame_rate = 13.0;          // FPSGDI, kept within 1..60
  // Every number is kept within the range below when read (RegSel* within +-65536, sizes from 0),
  // so no sum or product of them can overflow.
  AreaMode area = AreaMode::kScreen;  // RecordAreaMode
  int32_t region_left = 0;           // RegSelLeft, RegSelTop, RegSelWidth, RegSelHeight
  int32_t region_top = 0;
  int32_t region_width = 640;
  int32_t region_height = 480;
  std::string monitor = "\\\\.\\DISPLAY1";  // RecordingMonitor: "\\.\DISPLAY<n>" or a RandR name
  bool skip_duplicates = true;       // MinimizeDuplicateFrames or RemoveDuplicates
  int32_t keyframe_interval = 50;    // KeyFramesFrequency, in written frames
  bool cursor = true;                // RecordCursor (an addition of this recorder)
  int64_t time_limit_ms = 0;         // RecordForChecked with RecordForHours/RecordForMins; 0: none
  int64_t free_space_warning_mb = 500;  // WarnWhenFreeSpaceLessThan(Mbs); 0: no warning
};

struct LoadedConfig {
  RecorderConfig config;
  std::string problem;  // why the file was not used (the defaults are then in `config`); empty: read
  // One line per value that was not used as written: which value, and what was used instead.
  std::vector<std::string> notes;
};

// The configuration in the file at `path` (UTF-8); the template's defaults when `path` is empty
// or the file is missing or malformed (the store reports a malformed one itself).
LoadedConfig LoadRecorderConfig(const std::string& path);

}  // namespace kvrec
