// The values of an export configuration file that mean something to this player, read with the
// settings store's parser. The file's values are laid over the embedded template of the format,
// so a missing value, or an empty configuration path, gives the template's default. A value out
// of its range is clamped, with one logged line naming the value, what it held and what is used.
// docs/player.md lists every value of the three templates, honoured or ignored.
#pragma once

#include <cstdint>
#include <string>

#include "player/status.h"

namespace player {

enum class ExportKind { kAvi, kWmv, kFlash };

const char* KindName(ExportKind kind);

struct ExportSettings {
  ExportKind kind = ExportKind::kAvi;

  // Frame rate: the movie's own (FrameRateMode 0) or FrameRateCustom.
  bool movie_frame_rate = true;
  int custom_frame_rate = 5;

  // Size: a percentage of the movie's size (ScaleToPercents), else OutputSizeWidth/Height
  // (0 keeps the movie's). With KeepAspectRatio the picture is fitted into that size and the
  // rest padded with `padding_bgr` (0x00BBGGRR).
  bool scale_to_percent = true;
  double width_percent = 100;
  double height_percent = 100;
  int width = 0;
  int height = 0;
  bool keep_aspect = true;
  uint32_t padding_bgr = 0xFFFFFF;

  // Codec choice: AVI VideoCodecId (a four-character code), WMV VideoCodecId, Flash FLVType.
  uint32_t codec_id = 0;
  // Key-frame interval in frames; 0 leaves the encoder's default.
  int key_frame_interval = 0;
  // Constant quality 0 (worst) to 100 (best), or a bit rate (bits per second) when > 0.
  int quality_percent = 75;
  int64_t bit_rate = 0;

  // AVI only: the sound codec as a wave format tag, 1 PCM or 85 MP3.
  int sound_format = 85;

  // Flash only.
  int flash_version = 9;
  bool flash_compress = true;
  int zlib_level = 9;
};

// Reads the settings of `kind` from `config_path` over the template's defaults ("" for the
// defaults alone). A file that cannot be read or is not a settings file fails with
// kCannotProcess and says why.
Status LoadExportSettings(ExportKind kind, const std::string& config_path, ExportSettings* out);

}  // namespace player
