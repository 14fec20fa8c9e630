#include <algorithm>
#include <cstdlib>

#include "recorder/capture.h"

namespace kvrec {
namespace {

Rect Clip(Rect r, int screen_w, int screen_h) {
  const int left = std::clamp(r.x, 0, screen_w);
  const int top = std::clamp(r.y, 0, screen_h);
  const int right = std::clamp(r.x + std::max(r.width, 0), 0, screen_w);
  const int bottom = std::clamp(r.y + std::max(r.height, 0), 0, screen_h);
  Rect clipped{left, top, (right - left) & ~1, (bottom - top) & ~1};
  if (clipped.width == 0 || clipped.height == 0) clipped.width = clipped.height = 0;
  return clipped;
}

// The monitor "\\.\DISPLAY<n>" names (1-based, in the server's order), or the monitor of that
// RandR name; the first monitor when none matches.
const Monitor* FindMonitor(const std::string& wanted, const std::vector<Monitor>& monitors) {
  if (monitors.empty()) return nullptr;
  for (const Monitor& m : monitors) {
    if (m.name == wanted) return &m;
  }
  const std::string prefix = "\\\\.\\DISPLAY";
  if (wanted.rfind(prefix, 0) == 0) {
    const long index = std::strtol(wanted.c_str() + prefix.size(), nullptr, 10);
    if (index >= 1 && static_cast<size_t>(index) <= monitors.size()) {
      return &monitors[static_cast<size_t>(index - 1)];
    }
  }
  return &monitors.front();
}

}  // namespace

Rect ChooseArea(const RecorderConfig& config, int screen_w, int screen_h,
                const std::vector<Monitor>& monitors) {
  Rect wanted{0, 0, screen_w, screen_h};
  if (config.area == AreaMode::kRegion) {
    wanted = {config.region_left, config.region_top, config.region_width, config.region_height};
  } else if (config.area == AreaMode::kMonitor) {
    if (const Monitor* m = FindMonitor(config.monitor, monitors)) wanted = m->rect;
  }
  return Clip(wanted, screen_w, screen_h);
}

}  // namespace kvrec
