/*
 * Walks the table of screen sources in order and returns the result of the first one that serves
 * the session, as it is: a source that serves but fails to open ends the search with its own
 * error.
 */
#include "recorder/capture_factory.h"

#include "recorder/capture_xcb.h"

namespace kvrec {

const std::vector<CaptureBackend>& CaptureBackends() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const std::vector<CaptureBackend> backends = {
      {"X11", [](const CaptureTarget&) { return true; },
       [](const CaptureTarget& target, const RecorderConfig& config, const std::atomic<bool>* cancel) {
         return OpenX11Capture(target.display, config, target.use_shm, cancel);
       }},
  };
  return backends;
}

CaptureOpenResult OpenCapture(const std::vector<CaptureBackend>& backends, const CaptureTarget& target,
                              const RecorderConfig& config, const std::atomic<bool>* cancel) {
  for (const CaptureBackend& backend : backends) {
    if (backend.serves(target)) return backend.open(target, config, cancel);
  }
  return {nullptr, "no screen source serves this session"};
}

}  // namespace kvrec
