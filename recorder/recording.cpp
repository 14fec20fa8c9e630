#include "recorder/recording.h"

#include <sys/resource.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "media/movie_format.h"
#include "recorder/capture_factory.h"
#include "recorder/encoder.h"
#include "recorder/movie_file.h"
#include "recorder/recorder_config.h"
#include "recorder/recorder_log.h"
#include "recorder/sound/sound_track.h"

namespace kvrec {
namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Free bytes where the movie lies, or -1 when unknown.
int64_t FreeBytes(const std::string& folder) {
  struct statvfs info {};
  if (statvfs(folder.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

// How many more bytes the movie of `size` bytes may take: the free space of its file system
// and the file size limit of this process, whichever is less; -1 when neither is known.
int64_t RoomLeft(const std::string& folder, int64_t size) {
  int64_t room = FreeBytes(folder);
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const int64_t below_limit = static_cast<int64_t>(limit.rlim_cur) - size;
    room = room < 0 ? below_limit : std::min(room, below_limit);
  }
  return room;
}

// A copy of the screen that begins later than this after its tick takes its own time.
constexpr int64_t kLateCopyNs = 1000000;

}  // namespace

Recording::Recording(RecordingRequest request, std::function<void()> notify)
    : request_(std::move(request)), notify_(std::move(notify)) {}

Recording::~Recording() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
}

void Recording::Start() { thread_ = std::thread([this] { Run(); }); }

Recording::Phase Recording::GetPhase() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return phase_;
}

std::string Recording::Error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

std::string Recording::EndNote() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return note_;
}

bool Recording::Finished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

bool Recording::WasRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return was_running_;
}

void Recording::Pause() { clock_.Pause(); }

void Recording::Resume() { clock_.Resume(); }

void Recording::LetThreadGo() {
  if (thread_.joinable()) thread_.detach();
}

void Recording::GiveUp() {
  cancel_waits_ = true;
  RequestStop();
}

void Recording::RequestStop() {
  stop_requested_ = true;
  if (first_frame_written_) cancel_waits_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

void Recording::SetPhase(Phase phase, const std::string& error, const std::string& note, bool finished) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    phase_ = phase;
    finished_ = finished;
    if (phase == Phase::kRunning) was_running_ = true;
    error_ = error;
    note_ = note;
  }
  notify_();
}

bool Recording::WaitForTick(int64_t deadline_ns) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline_ns));
  wake_.wait_until(lock, deadline, [this] { return stop_; });
  return stop_;
}

std::optional<int64_t> Recording::SoundTimeAgo(int64_t ago_ns) const {
  const int64_t at = clock_.NowNs() - ago_ns;
  if (at >= stopped_at_ns_ || clock_.Paused() || clock_.PauseMark() != stamped_mark_) return std::nullopt;
  const int64_t elapsed = clock_.ElapsedNs(at);
  if (elapsed < 0) return std::nullopt;
  return elapsed;
}

void Recording::Run() {
  const LoadedConfig loaded = LoadRecorderConfig(request_.config_path);
  if (!loaded.problem.empty()) LogLine(LogLevel::kWarning, "kvrecorder", loaded.problem);
  for (const std::string& note : loaded.notes) LogLine(LogLevel::kWarning, "kvrecorder", "recorder configuration: " + note);
  const RecorderConfig& config = loaded.config;

  CaptureOpenResult opened = OpenCapture(CaptureBackends(), request_.screen, config, &cancel_waits_);
  if (!opened.capture) return SetPhase(Phase::kEnded, opened.error, {});
  // Given up while the display did not answer: nothing is recorded, no movie is made.
  if (stop_requested_) return SetPhase(Phase::kEnded, "the start was given up", {});
  ScreenCapture& capture = *opened.capture;

  std::string error;
  auto encoder = VideoEncoder::Open(capture.Width(), capture.Height(), config.keyframe_interval, &error);
  if (!encoder) return SetPhase(Phase::kEnded, error, {});
  const media::CodecParametersPtr parameters(avcodec_parameters_alloc());
  if (!parameters || avcodec_parameters_from_context(parameters.get(), encoder->Context()) < 0) {
    return SetPhase(Phase::kEnded, "out of memory", {});
  }
  // Sound is optional: without a server or a device the recording goes on silent, and the log
  // says why.
  const LoadedSoundSettings sound_settings = LoadSoundSettings(request_.config_path);
  for (const std::string& note : sound_settings.notes) {
    LogLine(LogLevel::kWarning, "kvrecorder", "recorder configuration: " + note);
  }
  SoundTrackOpen sound = SoundTrack::Open(sound_settings.settings, request_.sound_server,
                                          [this](int64_t ago_ns) { return SoundTimeAgo(ago_ns); });
  for (const std::string& note : sound.notes) LogLine(LogLevel::kWarning, "kvrecorder", note);
  if (!sound.track && !sound.reason.empty()) {
    LogLine(LogLevel::kWarning, "kvrecorder", "the recording " + request_.movie_path + " has no sound: " + sound.reason);
  }
  std::unique_ptr<SoundTrack> track = std::move(sound.track);
  media::CodecParametersPtr sound_parameters;
  if (track) {
    sound_parameters.reset(avcodec_parameters_alloc());
    if (!sound_parameters || avcodec_parameters_from_context(sound_parameters.get(), track->Codec()) < 0) {
      return SetPhase(Phase::kEnded, "out of memory", {});
    }
  }
  auto writer = MovieWriter::Create(request_.movie_path, *parameters, sound_parameters.get(),
                                    media::FrameRateText(config.frame_rate), &error);
  if (!writer) return SetPhase(Phase::kEnded, error, {});
  LogLine(LogLevel::kInfo, "kvrecorder",
          "recording " + request_.movie_path + " at " + media::FrameRateText(config.frame_rate) + " frames/s: " +
              capture.Describe());
  if (track) LogLine(LogLevel::kInfo, "kvrecorder", "recording the sound of " + track->Describe());
  SetPhase(Phase::kRunning, {}, {});

  const auto interval_ns = static_cast<int64_t>(std::llround(1e9 / config.frame_rate));
  const int64_t interval_ms = std::max<int64_t>(1, interval_ns / 1000000);
  // Bytes written in this second of recording and the one before: the end of the recording (the
  // last cluster, the index) needs room of about that size.
  int64_t bytes_this_second = 0;
  int64_t bytes_last_second = 0;
  int64_t packets = 0;
  const PacketSink sink = [&](AVPacket* packet) {
    bytes_this_second += packet->size;
    ++packets;
    return writer->Write(packet);
  };
  const AVRational sound_time_base = track ? track->Codec()->time_base : AVRational{1, 1};
  const SoundEncoder::Sink sound_sink = [&](AVPacket* packet) -> std::string {
    // The encoder's last packet has no sound, only the finished stream header for the track.
    if (packet->size == 0 && packet->side_data_elems == 0) return {};
    bytes_this_second += packet->size;
    ++packets;
    return writer->WriteSound(packet, sound_time_base);
  };
  // Pumps the sound that has come and logs a source that stopped.
  auto pump_sound = [&]() -> std::string {
    if (!track) return {};
    const std::string problem = track->Problem();
    if (!problem.empty()) LogLine(LogLevel::kWarning, "kvrecorder", "the sound of " + request_.movie_path + ": " + problem);
    return track->Pump(sound_sink);
  };
  const std::string folder = FolderOf(request_.movie_path);

  FrameView last_written;             // the last frame written (held by the capture)
  int64_t pending_pts = -1;           // a left-out frame that the stop writes again
  clock_.SetGap(interval_ms);
  clock_.Begin();
  bool low_space_logged = false;
  int64_t next_space_check = 0;
  int64_t next_second = 1000;
  std::string note;
  FrameView frame;

  // The first frame is taken whatever comes: a movie stopped at once still holds a picture.
  bool first = true;
  for (int64_t tick = clock_.NowNs();; tick += interval_ns) {
    if (!first && WaitForTick(tick)) break;
    first = false;
    const int64_t now = clock_.NowNs();
    if (now > tick + interval_ns) tick = now;  // late: no burst of catch-up frames
    // Counted before the grab: a pause that comes while the screen is copied belongs after this
    // frame, and the first frame after the resume then makes the jump.
    const uint32_t pause_mark = clock_.PauseMark();
    error = pump_sound();
    if (!error.empty()) break;
    if (clock_.Paused()) continue;
    const int64_t copy_ns = clock_.NowNs();
    error = capture.Grab(&frame);
    if (!error.empty()) {
      if (stop_requested_) error.clear();  // a stop ended the wait for the display
      break;
    }
    // The frame's time is its tick's, so that frames keep a steady pace; but a copy that began
    // well after its tick (a busy machine) shows the screen of that later moment, and the frame
    // takes the copy's time, or its picture would come before the sound of the same moment.
    // The ticks after it stay where they were. Each time is above the one before.
    int64_t pts = clock_.Stamp(copy_ns - tick > kLateCopyNs ? copy_ns : tick, pause_mark);
    stamped_mark_ = pause_mark;
    const int64_t last_pts = clock_.LastKept();
    if (pts >= next_second) {
      next_second = pts + 1000;
      bytes_last_second = bytes_this_second;
      bytes_this_second = 0;
    }
    // Ends while the movie can still be finished: a full disk would leave it without its index.
    const int64_t reserve = 64 * 1024 + 2 * std::max(bytes_this_second, bytes_last_second) + 32 * packets;
    const int64_t room = RoomLeft(folder, writer->Size());
    if (room >= 0 && room < reserve) {
      note = "the disk holding the movie is almost full";
      break;
    }
    const size_t bytes = static_cast<size_t>(frame.stride) * static_cast<size_t>(frame.height);
    const bool unchanged = last_written.pixels != nullptr && std::memcmp(last_written.pixels, frame.pixels, bytes) == 0;
    if (config.skip_duplicates && unchanged && pts - last_pts + interval_ms <= 1000) {
      pending_pts = pts;
    } else {
      // A late tick must not stretch the once-a-second frame: its picture is the same anyway.
      if (unchanged) pts = std::min(pts, last_pts + 1000);
      error = encoder->Encode(frame, pts, sink);
      if (!error.empty()) break;
      capture.HoldLastFrame();
      if (!first_frame_written_) {
        first_frame_written_ = true;  // from now on a stop ends a wait for the display
        if (stop_requested_) cancel_waits_ = true;
      }
      last_written = frame;
      clock_.Keep(pts);
      pending_pts = -1;
    }
    if (config.time_limit_ms > 0 && pts >= config.time_limit_ms) {
      note = "it reached the time limit of its configuration";
      break;
    }
    if (config.free_space_warning_mb > 0 && pts >= next_space_check) {
      next_space_check = pts + 1000;
      const int64_t free_bytes = FreeBytes(folder);
      const int64_t free_mb = free_bytes < 0 ? -1 : free_bytes / (1024 * 1024);
      if (free_mb >= 0 && free_mb < config.free_space_warning_mb && !low_space_logged) {
        low_space_logged = true;
        LogLine(LogLevel::kWarning, "kvrecorder",
                "only " + std::to_string(free_mb) + " MB are free for the movie " + request_.movie_path);
      }
    }
  }
  stopped_at_ns_ = clock_.NowNs();
  // The movie ends one frame after its last picture; the sound ends there too.
  const int64_t end_ms = std::max(clock_.LastKept(), pending_pts) + interval_ms;
  if (error.empty() && pending_pts > clock_.LastKept() && last_written.pixels != nullptr) {
    error = encoder->Encode(last_written, pending_pts, sink);
  }
  if (error.empty()) error = encoder->Flush(sink);
  if (error.empty() && track) error = track->Finish(end_ms * 1000000, sound_sink);
  const std::string finished = writer->Finish();
  if (error.empty()) error = finished;
  if (!error.empty()) error = "the recording into " + request_.movie_path + " stopped: " + error;
  SetPhase(Phase::kEnded, error, note, finished.empty());
}

}  // namespace kvrec
