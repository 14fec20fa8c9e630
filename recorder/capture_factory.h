// Choosing the screen source for a session: each backend says whether it serves the caller's
// session, and the first that does is opened. The recording asks here and never names a
// backend, so a second one (a Wayland portal) is added to the table in capture_factory.cpp
// without touching the recording.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "recorder/capture.h"

namespace kvrec {

struct CaptureBackend {
  std::string name;
  std::function<bool(const CaptureTarget&)> serves;
  std::function<CaptureOpenResult(const CaptureTarget&, const RecorderConfig&, const std::atomic<bool>* cancel)> open;
};

// The backends of this build, in the order they are tried; the last one serves every session.
const std::vector<CaptureBackend>& CaptureBackends();

// Opens the first of `backends` that serves `target`; an error when none does. `cancel` ends
// the source's waits for the display (see capture_xcb.h).
CaptureOpenResult OpenCapture(const std::vector<CaptureBackend>& backends, const CaptureTarget& target,
                              const RecorderConfig& config, const std::atomic<bool>* cancel);

}  // namespace kvrec
