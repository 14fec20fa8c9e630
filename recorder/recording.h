// One recording: capture -> encoder -> movie file, on a thread of its own, so that the control
// loop never waits for the screen, the encoder or the disk. The loop starts it, pauses, resumes
// and stops it, and reads its phase when the recording wakes it through `notify`.
//
// Time in the movie is recording time (recording_clock.h): milliseconds since the first frame
// with the pauses taken out. The first frame after a resume comes one frame interval after the
// last frame before the pause. A frame equal to the last one written is left out (when the
// configuration says so) unless a second has passed since then; at the stop the last frame is
// written again at the stop's time, so the movie lasts as long as the recording.
//
// The sound, when the configuration asks for it and a sound server answers, reads the same clock
// (a moment in a pause, or between a resume and the first frame after it, has no time) and is
// encoded into the movie's second track at each frame tick; it ends where the pictures end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "recorder/capture.h"
#include "recorder/recording_clock.h"

namespace kvrec {

struct RecordingRequest {
  std::string movie_path;   // absolute
  std::string config_path;  // empty: the defaults
  CaptureTarget screen;     // the caller's session
  std::string sound_server;  // the caller's sound server; empty: the recorder's own PULSE_SERVER, else the user's
};

class Recording {
 public:
  enum class Phase { kStarting, kRunning, kEnded };

  // `notify` is called from the recording's thread after each change of phase.
  Recording(RecordingRequest request, std::function<void()> notify);
  // Stops the recording if needed and waits for its thread.
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  void Start();
  Phase GetPhase() const;
  // Why it failed: at the start (phase kEnded, never running), or later (a full disk). Empty
  // when it ended as asked. Read after the phase is kEnded.
  std::string Error() const;
  bool WasRunning() const;  // false when it ended without ever running
  // Why it ended by itself (the time limit, the disk almost full); empty otherwise.
  std::string EndNote() const;
  // True when the movie was finished (index and trailer written, flushed). A movie that ran and
  // was not finished (a write failed) is left for a repair. Read after the phase is kEnded.
  bool Finished() const;

  void Pause();
  void Resume();
  bool Paused() const { return clock_.Paused(); }
  // Asks the thread to finish the movie; the phase becomes kEnded when the file is complete.
  // Before it runs, it ends without making a movie.
  void RequestStop();
  // Gives up a start whose display does not answer: the recording ends without a movie as soon
  // as the display answers, or at once if it never ran.
  void GiveUp();
  // For a recording whose thread may never come back (a display that does not answer the
  // connection) when the process ends: the thread is let go and the object must be leaked.
  void LetThreadGo();

 private:
  void Run();
  void SetPhase(Phase phase, const std::string& error, const std::string& note, bool finished = false);
  // Waits until `deadline_ns` (steady clock) or a stop; true when a stop was asked.
  bool WaitForTick(int64_t deadline_ns);
  // The recording time (ns) of the instant `ago_ns` before now, for the sound; from any thread.
  std::optional<int64_t> SoundTimeAgo(int64_t ago_ns) const;

  RecordingRequest request_;
  std::function<void()> notify_;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Phase phase_ = Phase::kStarting;
  std::string error_;
  std::string note_;
  bool was_running_ = false;
  bool finished_ = false;
  bool stop_ = false;
  std::atomic<bool> stop_requested_{false};  // stop_, read without the lock
  // Ends the capture's waits for the display: set by a stop once the first frame is in the movie
  // (so that every movie holds a picture), and when the start is given up.
  std::atomic<bool> cancel_waits_{false};
  std::atomic<bool> first_frame_written_{false};

  RecordingClock clock_{1};  // the gap of a pause is set to the frame interval when it runs
  // The pause mark of the last stamp: while the clock's differs, a resume has not yet set the
  // timeline again, and the sound of that moment has no time.
  std::atomic<uint32_t> stamped_mark_{0};
  // The steady time of the stop: sound taken after it has no time.
  std::atomic<int64_t> stopped_at_ns_{std::numeric_limits<int64_t>::max()};
};

}  // namespace kvrec
