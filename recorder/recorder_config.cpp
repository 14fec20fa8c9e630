#include "recorder/recorder_config.h"

#include <algorithm>
#include <functional>

#include "settings/text_helpers.h"
#include "settings/xml_settings.h"

namespace kvrec {
namespace {

using xmlsettings::TXMLSettings;
using xmlsettings::TXMLValue;

// Calls `apply` with the value at `name` when the file holds it.
void WithValue(TXMLSettings& store, const char* name, const std::function<void(const TXMLValue&)>& apply) {
  const TXMLValue* value = store.FindValueByPath(xmlsettings::Utf8ToWide(name));
  if (value != nullptr) apply(*value);
}

void ReadValues(TXMLSettings& store, RecorderConfig& c) {
  WithValue(store, "FPSGDI", [&](const TXMLValue& v) { c.frame_rate = v.GetAsFloat(); });
  if (!(c.frame_rate >= 1.0)) c.frame_rate = 1.0;  // also NaN
  c.frame_rate = std::min(c.frame_rate, 60.0);
  WithValue(store, "RecordAreaMode", [&](const TXMLValue& v) {
    const int32_t mode = v.GetAsInteger();
    c.area = mode == 1 ? AreaMode::kRegion : mode == 2 ? AreaMode::kMonitor : AreaMode::kScreen;
  });
  WithValue(store, "RegSelLeft", [&](const TXMLValue& v) { c.region_left = v.GetAsInteger(); });
  WithValue(store, "RegSelTop", [&](const TXMLValue& v) { c.region_top = v.GetAsInteger(); });
  WithValue(store, "RegSelWidth", [&](const TXMLValue& v) { c.region_width = v.GetAsInteger(); });
  WithValue(store, "RegSelHeight", [&](const TXMLValue& v) { c.region_height = v.GetAsInteger(); });
  WithValue(store, "RecordingMonitor",
            [&](const TXMLValue& v) { c.monitor = xmlsettings::WideToAnsi(v.GetAsText()); });
  bool minimize = true;
  bool remove = true;
  WithValue(store, "MinimizeDuplicateFrames", [&](const TXMLValue& v) { minimize = v.GetAsBool(); });
  WithValue(store, "RemoveDuplicates", [&](const TXMLValue& v) { remove = v.GetAsBool(); });
  c.skip_duplicates = minimize || remove;
  WithValue(store, "KeyFramesFrequency",
            [&](const TXMLValue& v) { c.keyframe_interval = std::clamp(v.GetAsInteger(), 1, 1000); });
  WithValue(store, "RecordCursor", [&](const TXMLValue& v) { c.cursor = v.GetAsBool(); });

  bool limited = false;
  int64_t hours = 0;
  int64_t minutes = 30;
  WithValue(store, "RecordForChecked", [&](const TXMLValue& v) { limited = v.GetAsBool(); });
  WithValue(store, "RecordForHours", [&](const TXMLValue& v) { hours = std::max(0, v.GetAsInteger()); });
  WithValue(store, "RecordForMins", [&](const TXMLValue& v) { minutes = std::max(0, v.GetAsInteger()); });
  c.time_limit_ms = limited ? (hours * 60 + minutes) * 60 * 1000 : 0;

  bool warn = true;
  WithValue(store, "WarnWhenFreeSpaceLessThan", [&](const TXMLValue& v) { warn = v.GetAsBool(); });
  WithValue(store, "WarnWhenFreeSpaceLessThanMbs",
            [&](const TXMLValue& v) { c.free_space_warning_mb = std::max(0, v.GetAsInteger()); });
  if (!warn) c.free_space_warning_mb = 0;
}

}  // namespace

LoadedConfig LoadRecorderConfig(const std::string& path) {
  LoadedConfig loaded;
  if (path.empty()) return loaded;
  TXMLSettings store(false);
  if (!store.LoadFromPath(xmlsettings::Utf8ToWide(path))) {
    loaded.problem = "the recorder configuration " + path + " could not be read; using the defaults";
    return loaded;
  }
  ReadValues(store, loaded.config);
  return loaded;
}

}  // namespace kvrec
