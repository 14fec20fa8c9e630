// The X11 screen source (XCB, with shared memory where the server offers it).
#pragma once

#include <atomic>
#include <string>

#include "recorder/capture.h"

namespace kvrec {

// Connects to the X display `display` (the caller's DISPLAY; empty is an error) and prepares capture of the area the
// configuration chooses, clipped to the screen. Shared memory is used when the server offers it
// unless `use_shm` is false. No wait for the server's answers lasts forever: each ends when
// `cancel` becomes true (a stop; Grab then fails) or after a long bound (Grab fails). Only the
// connection itself can block; the caller bounds it from outside.
CaptureOpenResult OpenX11Capture(const std::string& display, const RecorderConfig& config, bool use_shm,
                                 const std::atomic<bool>* cancel);

}  // namespace kvrec
