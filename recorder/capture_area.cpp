#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "recorder/capture.h"

namespace kvrec {
namespace {

// In 64 bits: a position and a size near the ends of int add up without overflow.
int ClampEdge(int64_t edge, int limit) { return static_cast<int>(std::clamp<int64_t>(edge, 0, limit)); }

Rect Clip(Rect r, int screen_w, int screen_h) {
  const int left = ClampEdge(r.x, screen_w);
  const int top = ClampEdge(r.y, screen_h);
  const int right = ClampEdge(int64_t{r.x} + std::max(r.width, 0), screen_w);
  const int bottom = ClampEdge(int64_t{r.y} + std::max(r.height, 0), screen_h);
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
