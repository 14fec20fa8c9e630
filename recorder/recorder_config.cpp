#include "recorder/recorder_config.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <optional>
#include <sstream>

#include "platform/files.h"
#include "settings/text_helpers.h"
#include "settings/xml_reader.h"

namespace kvrec {
namespace {

using xmlsettings::TXMLKey;
using xmlsettings::TXMLValue;

// A recorder configuration is a few kilobytes; anything much larger is no configuration.
constexpr uint64_t kMaxConfigBytes = 4 * 1024 * 1024;

// Calls `apply` with the value at `name` when the file holds it.
void WithValue(const TXMLKey& store, const char* name, const std::function<void(const TXMLValue&)>& apply) {
  const TXMLValue* value = store.FindValue(xmlsettings::Utf8ToWide(name));
  if (value != nullptr) apply(*value);
}

std::string NumberText(double number) {
  std::ostringstream text;
  text << std::setprecision(15) << number;
  return text.str();
}

// Reads the numbers of a configuration: each within its range, and a line in `notes` for every
// value that is not used as written.
class NumberReader {
 public:
  NumberReader(const TXMLKey& store, std::vector<std::string>& notes) : store_(store), notes_(notes) {}

  // The number at `name` kept within [low, high]: a text that is no number (or not a whole one,
  // for `whole`) leaves `*target` as it is, one out of range is clamped (or, for a choice of
  // codes, left as it is). The text is read whole, as written, so a large value is not first cut
  // to 32 bits.
  enum class OutOfRange { kClamp, kKeep };
  template <class T>
  void Read(const char* name, T* target, double low, double high, bool whole = true,
            OutOfRange out_of_range = OutOfRange::kClamp) {
    WithValue(store_, name, [&](const TXMLValue& v) {
      const std::string text = xmlsettings::WideToAnsi(v.GetAsText());
      std::optional<double> number;
      if (v.GetTypeName() == u"Boolean") {
        number = v.GetAsBool() ? 1.0 : 0.0;
      } else {
        const char* begin = text.c_str();
        char* end = nullptr;
        errno = 0;
        const double parsed = std::strtod(begin, &end);
        while (end != nullptr && (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')) ++end;
        if (end != begin && end != nullptr && *end == '\0' && std::isfinite(parsed) &&
            (!whole || parsed == std::trunc(parsed))) {
          number = parsed;
        }
      }
      if (!number) {
        notes_.push_back(std::string(name) + " \"" + text + "\" is not " + (whole ? "a whole number" : "a number") +
                         "; " + NumberText(static_cast<double>(*target)) + " is used");
        return;
      }
      const double used = out_of_range == OutOfRange::kKeep && (*number < low || *number > high)
                              ? static_cast<double>(*target)
                              : std::clamp(*number, low, high);
      if (used != *number) {
        notes_.push_back(std::string(name) + " " + NumberText(*number) + " is out of range (" + NumberText(low) +
                         " to " + NumberText(high) + "); " + NumberText(used) + " is used");
      }
      *target = static_cast<T>(used);
    });
  }

 private:
  const TXMLKey& store_;
  std::vector<std::string>& notes_;
};

// Far beyond any screen (the display's coordinates are 16-bit), small enough that no sum of a
// position and a size can overflow.
constexpr double kMaxCoordinate = 65536;
constexpr double kMaxInt32 = 2147483647;

void ReadValues(const TXMLKey& store, RecorderConfig& c, std::vector<std::string>& notes) {
  NumberReader numbers(store, notes);
  numbers.Read("FPSGDI", &c.frame_rate, 1, 60, false);
  int32_t mode = 0;
  numbers.Read("RecordAreaMode", &mode, 0, 2, true, NumberReader::OutOfRange::kKeep);
  c.area = static_cast<AreaMode>(mode);
  numbers.Read("RegSelLeft", &c.region_left, -kMaxCoordinate, kMaxCoordinate);
  numbers.Read("RegSelTop", &c.region_top, -kMaxCoordinate, kMaxCoordinate);
  numbers.Read("RegSelWidth", &c.region_width, 0, kMaxCoordinate);
  numbers.Read("RegSelHeight", &c.region_height, 0, kMaxCoordinate);
  WithValue(store, "RecordingMonitor",
            [&](const TXMLValue& v) { c.monitor = xmlsettings::WideToAnsi(v.GetAsText()); });
  bool minimize = true;
  bool remove = true;
  WithValue(store, "MinimizeDuplicateFrames", [&](const TXMLValue& v) { minimize = v.GetAsBool(); });
  WithValue(store, "RemoveDuplicates", [&](const TXMLValue& v) { remove = v.GetAsBool(); });
  c.skip_duplicates = minimize || remove;
  numbers.Read("KeyFramesFrequency", &c.keyframe_interval, 1, 1000);
  WithValue(store, "RecordCursor", [&](const TXMLValue& v) { c.cursor = v.GetAsBool(); });

  bool limited = false;
  int64_t hours = 0;
  int64_t minutes = 30;
  WithValue(store, "RecordForChecked", [&](const TXMLValue& v) { limited = v.GetAsBool(); });
  numbers.Read("RecordForHours", &hours, 0, kMaxInt32);
  numbers.Read("RecordForMins", &minutes, 0, kMaxInt32);
  c.time_limit_ms = limited ? (hours * 60 + minutes) * 60 * 1000 : 0;

  bool warn = true;
  WithValue(store, "WarnWhenFreeSpaceLessThan", [&](const TXMLValue& v) { warn = v.GetAsBool(); });
  numbers.Read("WarnWhenFreeSpaceLessThanMbs", &c.free_space_warning_mb, 0, kMaxInt32);
  if (!warn) c.free_space_warning_mb = 0;
}

}  // namespace

LoadedConfig LoadRecorderConfig(const std::string& path) {
  LoadedConfig loaded;
  if (path.empty()) return loaded;
  // Through the platform's bounded read, as the player reads its configurations: a regular file
  // only, opened without blocking (a FIFO named as the configuration never stalls the
  // recording), parsed without a report to anyone: the reason goes to the log.
  const platform::Result<std::string> bytes = platform::ReadRegularFile(path, kMaxConfigBytes);
  std::optional<xmlsettings::ParsedSettingsFile> parsed;
  if (bytes.ok()) parsed = xmlsettings::ParseSettingsXml(bytes.value());
  if (!parsed) {
    loaded.problem = "the recorder configuration " + path + " could not be read; using the defaults";
    return loaded;
  }
  if (parsed->configuration) ReadValues(*parsed->configuration, loaded.config, loaded.notes);
  return loaded;
}

}  // namespace kvrec
