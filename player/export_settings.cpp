/*
 * Builds the settings of one export by parsing the embedded template of its format, laying the
 * user's file over it, and reading named values from the merged tree. Values does the reading: it
 * supplies a default for a missing name, forces numbers into a range and logs what it changed.
 * LoadExportSettings then turns the differing value names and scales of the three formats into the
 * common fields that the planning step uses. Problems with the file or the template stop the load,
 * while a number out of range does not.
 */
#include "player/export_settings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/files.h"
#include "player/player_log.h"
#include "settings/xml_reader.h"
#include "templates/resources.h"

namespace player {

namespace {

// A settings file larger than this is not an export configuration.
constexpr uint64_t kMaxConfigBytes = 4 * 1024 * 1024;

// Names the embedded resource that holds the format's defaults. A kind without a matching resource
// makes LoadExportSettings fail.
const char* TemplateName(ExportKind kind) {
  switch (kind) {
    case ExportKind::kAvi:
      return "EXPORT_AVI_CONFIG";
    case ExportKind::kWmv:
      return "EXPORT_WMV_CONFIG";
    case ExportKind::kFlash:
      return "EXPORT_FLASH_CONFIG";
  }
  return "";
}

// The file through the platform's bounded read: only a regular file, opened without blocking
// (a FIFO named as the configuration never stalls the export), at most kMaxConfigBytes.
Status ReadConfigBytes(const std::string& path, std::string* bytes) {
  platform::Result<std::string> read = platform::ReadRegularFile(path, kMaxConfigBytes);
  if (read.ok()) {
    *bytes = std::move(read).value();
    return {};
  }
  const std::string quoted = "the configuration file \"" + path + "\"";
  // The error is compared with errno values, so wrong kinds of file and oversized ones get their
  // own message and the rest get the system's text.
  const int error = read.error().value();
  if (error == EFBIG) return Fail(quoted + " is larger than 4 MB: not a settings file");
  if (error == EINVAL || error == EISDIR) return Fail(quoted + " is not a settings file");
  return Fail(quoted + " cannot be opened: " + std::strerror(error));
}

// Typed access to the merged configuration, clamping and logging out-of-range values.
class Values {
 public:
  // Keeps a plain pointer, so the tree must outlive this object. The source text is used only in
  // log lines.
  Values(const xmlsettings::TXMLKey* root, std::string source)
      : root_(root), source_(std::move(source)) {}

  bool Bool(const char* name, bool def) const {
    const xmlsettings::TXMLValue* value = Find(name);
    return value != nullptr ? value->GetAsBool() : def;
  }

  // The default passes through the same clamp as a stored value, so it should lie within the
  // range. A FrameRateCustom of 100 with a maximum of 60 returns 60 and logs both numbers.
  int64_t Int(const char* name, int64_t def, int64_t min, int64_t max) const {
    const xmlsettings::TXMLValue* value = Find(name);
    int64_t v = value != nullptr ? value->GetAsInt64() : def;
    int64_t used = std::clamp(v, min, max);
    if (used != v) Clamped(name, std::to_string(v), std::to_string(used));
    return used;
  }

  double Float(const char* name, double def, double min, double max) const {
    const xmlsettings::TXMLValue* value = Find(name);
    double v = value != nullptr ? value->GetAsFloat() : def;
    // std::clamp would let a NaN through, so NaN and infinities are replaced by the default. The
    // comparison below still logs them, since neither can equal a finite default.
    double used = std::isfinite(v) ? std::clamp(v, min, max) : def;
    if (used != v) Clamped(name, std::to_string(v), std::to_string(used));
    return used;
  }

 private:
  const xmlsettings::TXMLValue* Find(const char* name) const {
    // Widens byte by byte, which is correct for ASCII names only.
    std::u16string wide(name, name + std::strlen(name));
    return root_->FindValue(wide);
  }
  void Clamped(const char* name, const std::string& held, const std::string& used) const {
    Log(LogLevel::kWarning, source_ + ": " + name + " " + held + " is out of range; using " + used);
  }

  const xmlsettings::TXMLKey* root_;
  std::string source_;
};

// Maps a 0..`scale` quality onto 0..100.
int QualityPercent(int64_t quality, int64_t scale) {
  // Adding half the scale rounds to nearest: 7500 of 10000 gives 75, and 7550 gives 76. The scale
  // must be above 0.
  return static_cast<int>((quality * 100 + scale / 2) / scale);
}

}  // namespace

const char* KindName(ExportKind kind) {
  switch (kind) {
    case ExportKind::kAvi:
      return "AVI";
    case ExportKind::kWmv:
      return "WMV";
    case ExportKind::kFlash:
      return "Flash";
  }
  return "";
}

// `out` is written only at the very end, so a failed load leaves the caller's settings untouched.
Status LoadExportSettings(ExportKind kind, const std::string& config_path, ExportSettings* out) {
  std::optional<std::string_view> template_bytes = kvcmd::FindResource("BIG_FILE", TemplateName(kind));
  std::optional<xmlsettings::ParsedSettingsFile> defaults;
  if (template_bytes) defaults = xmlsettings::ParseSettingsXml(*template_bytes);
  // An absent resource, one that does not parse and one without a configuration all end here, with
  // kGenericError and not the failure used for the user's file.
  if (!defaults || !defaults->configuration) {
    return {kGenericError, std::string("the embedded ") + KindName(kind) + " template is missing"};
  }
  // This tree becomes the base that the file's entries are merged into, and it stays alive until
  // all values are read.
  std::unique_ptr<xmlsettings::TXMLKey> root = std::move(defaults->configuration);
  std::string source = std::string(KindName(kind)) + " template";
  if (!config_path.empty()) {
    std::string bytes;
    Status read = ReadConfigBytes(config_path, &bytes);
    if (!read.ok()) return read;
    std::optional<xmlsettings::ParsedSettingsFile> file = xmlsettings::ParseSettingsXml(bytes);
    if (!file) {
      return Fail("the configuration file \"" + config_path + "\" is not a well-formed settings file");
    }
    // A well-formed file without a configuration section is accepted and leaves the template's
    // values in force.
    if (file->configuration) root->MoveEntriesFrom(*file->configuration);
    // From here on log lines name the file, even for a value that came from the template.
    source = "configuration file \"" + config_path + "\"";
  }
  Values values(root.get(), source);

  ExportSettings s;
  s.kind = kind;
  s.movie_frame_rate = values.Int("FrameRateMode", 0, 0, 1) == 0;
  // The limit of 60 is below the planner's cap of 120, so that cap can only affect the movie's own
  // rate.
  s.custom_frame_rate = static_cast<int>(values.Int("FrameRateCustom", 5, 1, 60));
  s.scale_to_percent = values.Bool("ScaleToPercents", true);
  s.width_percent = values.Float("OutputSizeWidthPercent", 100, 1, 400);
  s.height_percent = values.Float("OutputSizeHeightPercent", 100, 1, 400);
  // 0 is a valid size and leaves that side to the planner, which uses the movie's side or derives
  // it from the other one.
  s.width = static_cast<int>(values.Int("OutputSizeWidth", 0, 0, 4096));
  s.height = static_cast<int>(values.Int("OutputSizeHeight", 0, 0, 4096));
  s.keep_aspect = values.Bool("OutputSizeKeepAspectRatio", true);
  // The Flash template stores the padding colour under a different name.
  const char* padding = kind == ExportKind::kFlash ? "FLVPaddingColor" : "PaddingColor";
  s.padding_bgr = static_cast<uint32_t>(values.Int(padding, 0xFFFFFF, 0, 0xFFFFFF));

  switch (kind) {
    case ExportKind::kAvi: {
      // The default is the code "MSVC". The range covers all 32 bits, so the cast loses nothing.
      s.codec_id = static_cast<uint32_t>(values.Int("VideoCodecId", 0x4356534D, 0, 0xFFFFFFFF));
      int64_t key = values.Int("VideoCodecKeyFrameRate", -1, -1, 1000);
      // Both -1 and 0 become 0, the encoder's default interval.
      s.key_frame_interval = key > 0 ? static_cast<int>(key) : 0;
      s.quality_percent = QualityPercent(values.Int("VideoCodecQuality", 7500, 0, 10000), 10000);
      s.sound_format = static_cast<int>(values.Int("SoundCompressFormat", 85, 0, 0xFFFF));
      // Only PCM (1) and MP3 (85) are kept; another tag is logged and replaced, so the sound
      // encoder is opened with one of these two.
      if (s.sound_format != 1 && s.sound_format != 85) {
        Log(LogLevel::kInfo, source + ": SoundCompressFormat " + std::to_string(s.sound_format) +
                                 " has no encoder here; sound is written as MP3");
        s.sound_format = 85;
      }
      break;
    }
    case ExportKind::kWmv: {
      s.codec_id = static_cast<uint32_t>(values.Int("VideoCodecId", 5, 0, 0xFFFF));
      // Mode, bit rate and quality are all read whichever mode is chosen, so an out-of-range value
      // is logged even when it goes unused.
      bool vbr = values.Int("IsVideoVBR", 1, 0, 1) != 0;
      int64_t bit_rate = values.Int("VideoBitrate", 600000, 10000, 100000000);
      s.quality_percent = static_cast<int>(values.Int("VideoQuality", 80, 0, 100));
      // A bit rate of 0 tells PlanExport to derive a constant quantiser from the quality. The
      // key-frame interval is not read for WMV and stays at 0.
      s.bit_rate = vbr ? 0 : bit_rate;
      break;
    }
    case ExportKind::kFlash: {
      s.codec_id = static_cast<uint32_t>(values.Int("FLVType", 0, 0, 1));
      s.key_frame_interval = static_cast<int>(values.Int("FLVKeyframes", 30, 1, 1000));
      // Here 1 selects quality and 0, the default, selects the bit rate.
      bool by_quality = values.Int("FLVQualityMode", 0, 0, 1) == 1;
      int64_t kbits = values.Int("FLVBitrate", 1500, 10, 100000);
      s.quality_percent = QualityPercent(values.Int("FLVQuality", 8000, 0, 10000), 10000);
      // The file holds kilobits and the plan wants bits per second: 1500 becomes 1500000. For
      // FLVType 1 the planner ignores both bit rate and quality.
      s.bit_rate = by_quality ? 0 : kbits * 1000;
      // This is a request: the exporter raises it if the chosen codec needs a later version.
      s.flash_version = static_cast<int>(values.Int("FlashVersion", 9, 6, 40));
      s.flash_compress = values.Bool("MXCompression", true);
      s.zlib_level = static_cast<int>(values.Int("ZlibCompressLevel", 9, 0, 9));
      break;
    }
  }
  *out = s;
  return {};
}

}  // namespace player
