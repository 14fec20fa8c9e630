// Sound capture through the sound server's client library (libpulse; PipeWire serves the same
// protocol). Each chosen source (the monitor of the default output, an input) is one record
// stream at 48 kHz stereo float; its blocks are stamped against the recording clock when they
// were taken (the stream's latency is taken off their arrival), kept on the clock by each
// source's SourceTimeline and mixed into one track by a SoundMixer. The server's thread does all
// of that; the recording takes the mixed sound whenever it likes.
//
// Failures are values: no server, a server that does not answer, or no usable device give no
// capture and a reason, so the recording goes on without sound and logs why. A source that
// fails during the recording (the server ends, a device is unplugged) leaves the others
// recording, and Problem() says why once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recorder/sound/sound_block.h"
#include "recorder/sound/sound_settings.h"
#include "recorder/sound/source_timeline.h"

namespace kvrec {

struct SoundCaptureOptions {
  std::string server;                      // the server's address; empty: PULSE_SERVER, else the user's
  std::vector<SoundSourceChoice> sources;  // ChooseSoundSources' answer
  bool correct_drift = true;               // SyncSound
  RecordingTimeSource clock;
  int64_t answer_wait_ms = 5000;           // longest wait for each of the server's answers while opening
};

class SoundCapture;

struct SoundOpenResult {
  std::unique_ptr<SoundCapture> capture;  // null: record without sound, `error` says why
  std::string error;
  std::vector<std::string> notes;         // sources left out of a mix that still records, and why
};

class SoundCapture {
 public:
  // Connects (never starting a server of its own) and starts every chosen source that exists.
  static SoundOpenResult Open(const SoundCaptureOptions& options);
  ~SoundCapture();
  SoundCapture(const SoundCapture&) = delete;
  SoundCapture& operator=(const SoundCapture&) = delete;

  // The sources for the log: "the monitor of the output speakers and the input mic, mixed".
  std::string Describe() const;

  // The mixed sound that has come since the last call; contiguous from one call to the next.
  SoundBlock Take();
  // Waits (at most `max_wait_ms`) until every live source has delivered the sound taken before
  // recording time `end_ns`, stops the streams, and returns the rest of the mixed sound up to
  // that time. Later calls return nothing.
  SoundBlock Finish(int64_t end_ns, int64_t max_wait_ms = 500);

  // Why a source stopped during the recording; each reason is given once, then empty.
  std::string Problem();
  // For each source: how much its drift was corrected.
  std::vector<TimelineStats> Stats() const;

  struct Impl;

 private:
  explicit SoundCapture(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvrec
