#include "player/parallel_export.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "media/av_error.h"
#include "media/av_owners.h"
#include "player/frame_scaler.h"
#include "player/part_pictures.h"
#include "player/picture_queue.h"
#include "player/player_log.h"
#include "player/video_encoder.h"

namespace player {

namespace {

// Longer steps between pictures (a damaged time stamp) are left to the one-piece export, which
// takes them out with a warning.
constexpr int64_t kLongestHoldMs = 10000;
// The longest part, in seconds of output: a part's packets wait in memory until the parts
// before it are written.
constexpr double kLongestPartSeconds = 30;
// Encoded bytes a part keeps while it waits for its turn; beyond them its worker waits too.
constexpr std::size_t kMostWaitingBytes = 64u << 20;
// Pictures read and scaled ahead of the one being encoded, per part.
constexpr std::size_t kPicturesAhead = 2;
// Sound is encoded this far ahead of the picture being written.
constexpr double kSoundLeadMs = 500;

}  // namespace

int ExportWorkers(const PartOptions& options) {
  if (options.workers > 0) return std::min(options.workers, 64);
  if (const char* text = std::getenv("KV_PLAYER_EXPORT_THREADS")) {
    int n = 0;
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, n);
    if (ec == std::errc() && ptr == end && n >= 1 && n <= 64) return n;
  }
  // The cores this process may run on (taskset, a container's share), not all the machine's:
  // more parts than cores only adds the parts' own overhead.
  cpu_set_t usable;
  CPU_ZERO(&usable);
  if (sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) > 0) {
    return std::min(CPU_COUNT(&usable), 64);
  }
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
}

namespace {

bool ThreadsByItself(const AVCodec* codec) {
  return (codec->capabilities &
          (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS | AV_CODEC_CAP_OTHER_THREADS)) != 0;
}

// The picture packets' times and key frames; false when they are not in order or data is
// damaged, so that the export goes in one piece.
bool ScanTimes(const std::string& path, MovieTimes* times) {
  std::unique_ptr<MovieReader> reader;
  if (!MovieReader::Open(path, &reader, kFurtherReader).ok()) return false;
  reader->LeaveOutSound();
  int64_t time_ms = 0;
  bool key = false;
  int error = 0;
  bool first = true;
  int64_t last = 0;
  while (reader->NextPicturePacket(&time_ms, &key, &error)) {
    if (time_ms == MovieReader::kNoTime) return false;
    if (first) {
      if (!key) return false;
      times->first_ms = time_ms;
      first = false;
    } else if (time_ms <= last || time_ms - last > kLongestHoldMs) {
      return false;
    }
    if (key) times->key_ms.push_back(time_ms);
    last = time_ms;
  }
  if (error != 0 || first) return false;
  times->last_ms = last;
  return true;
}

// What the workers hand to the writing thread, part by part.
struct PartOutput {
  std::deque<media::PacketPtr> packets;
  std::size_t bytes = 0;
  bool done = false;
};

// Thrown-away status of a worker told to stop by another's failure.
Status Stopped() { return {kGenericError, "stopped"}; }

class PartRunner {
 public:
  PartRunner(const std::string& movie_path, const ExportPlan& plan, const PartOptions& options,
             const MovieTimes& times, const OutputClock& clock, const std::vector<Part>& parts,
             int workers, bool global_header)
      : movie_path_(movie_path), plan_(plan), options_(options), times_(times), clock_(clock),
        parts_(parts), outputs_(parts.size()), workers_(workers), global_header_(global_header) {}

  Status Run(ContainerWriter* writer, AVRational time_base, AudioEncoder* sound);

 private:
  // What a worker keeps from part to part.
  struct Worker {
    explicit Worker(const std::string& movie_path) : reader(movie_path) {}
    PartReader reader;
    FrameScaler scaler;
    bool scaler_ready = false;
  };

  void Work();
  Status EncodePart(Worker& w, std::size_t index);
  Status Push(std::size_t index, AVPacket* packet);
  void FailWith(const Status& status);
  bool stopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  }

  const std::string& movie_path_;
  const ExportPlan& plan_;
  const PartOptions& options_;
  const MovieTimes& times_;
  const OutputClock& clock_;
  const std::vector<Part>& parts_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PartOutput> outputs_;
  std::size_t next_part_ = 0;  // the next part a worker takes
  std::size_t head_ = 0;       // the part being written
  bool stop_ = false;
  Status failure_;
  const int workers_;
  const bool global_header_;
};

void PartRunner::FailWith(const Status& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stop_) failure_ = status;
  stop_ = true;
  changed_.notify_all();
}

Status PartRunner::Push(std::size_t index, AVPacket* packet) {
  // The packet's data moves to the writing thread, which alone frees it.
  media::PacketPtr copy(av_packet_alloc());
  if (!copy) return Fail("out of memory");
  av_packet_move_ref(copy.get(), packet);
  std::unique_lock<std::mutex> lock(mutex_);
  PartOutput& out = outputs_[index];
  // A part that is not being written waits while it holds too much.
  changed_.wait(lock, [&] { return stop_ || head_ == index || out.bytes < kMostWaitingBytes; });
  if (stop_) return Stopped();
  out.bytes += static_cast<std::size_t>(copy->size);
  out.packets.push_back(std::move(copy));
  changed_.notify_all();
  return {};
}

Status PartRunner::EncodePart(Worker& w, std::size_t index) {
  const Part& part = parts_[index];
  if (options_.on_part_start) {
    Status hook = options_.on_part_start(static_cast<int>(index));
    if (!hook.ok()) return hook;
  }
  if (!w.scaler_ready) {
    Status ready = w.scaler.Init(plan_);
    if (!ready.ok()) return ready;
    w.scaler_ready = true;
  }
  // Each part's encoder starts afresh, so its first frame is a key frame.
  VideoEncoder encoder;
  Status status = encoder.Open(plan_, global_header_);
  if (!status.ok()) return status;

  // The part's pictures are read and scaled on a thread of their own while this one encodes:
  // the last parts of an export, or a part that takes longer than the others, then still keep
  // two cores busy.
  PictureQueue queue(kPicturesAhead);
  auto go_on = [this] { return stopped() ? Stopped() : Status{}; };
  auto put = [&queue](AVFrame* picture, int64_t frame, bool repeat) {
    media::FramePtr held(av_frame_clone(picture));
    if (!held) return Fail("out of memory");
    return queue.Put({std::move(held), frame, repeat}) ? Status{} : Stopped();
  };
  std::thread feed;
  try {
    feed = std::thread([&] { queue.Finish(w.reader.Read(part, times_, clock_, w.scaler, go_on, put)); });
  } catch (const std::system_error& e) {
    return Fail(std::string("a thread for the export cannot be started: ") + e.what());
  }
  auto sink = [&](AVPacket* packet) { return Push(index, packet); };
  PictureQueue::Item item;
  Status fed;
  while (queue.Take(&item, &fed)) {
    status = encoder.Encode(item.picture.get(), item.frame, item.repeat, sink);
    item.picture.reset();
    if (!status.ok()) break;
  }
  queue.Close();
  feed.join();
  if (!status.ok()) return status;
  if (!fed.ok()) return fed;
  status = encoder.Encode(nullptr, part.end_frame, false, sink);
  if (!status.ok()) return status;
  std::lock_guard<std::mutex> lock(mutex_);
  outputs_[index].done = true;
  changed_.notify_all();
  return {};
}

void PartRunner::Work() {
  Worker w(movie_path_);
  // Parts run at most this far ahead of the one being written.
  const std::size_t window = 2 * static_cast<std::size_t>(workers_);
  for (;;) {
    std::size_t index = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] {
        return stop_ || next_part_ >= parts_.size() || next_part_ < head_ + window;
      });
      if (stop_ || next_part_ >= parts_.size()) return;
      index = next_part_++;
    }
    Status status = EncodePart(w, index);
    if (!status.ok()) {
      FailWith(status);
      return;
    }
  }
}

// The movie's sound, read by a reader of its own and encoded in order as the pictures are
// written.
class SoundFeed {
 public:
  SoundFeed(ContainerWriter* writer, AudioEncoder* encoder) : writer_(writer), encoder_(encoder) {}

  Status Open(const std::string& path) {
    Status opened = MovieReader::Open(path, &reader_, kFurtherReader);
    if (!opened.ok()) return opened;
    reader_->LeaveOutPictures();
    frame_.reset(av_frame_alloc());
    return frame_ ? Status{} : Fail("out of memory");
  }

  // Encodes the sound up to movie time `until_ms`; all of it, drained, with `until_ms` infinite.
  Status FeedUntil(double until_ms) {
    while (!ended_ && (last_ms_ == MovieReader::kNoTime || static_cast<double>(last_ms_) < until_ms)) {
      int64_t time_ms = 0;
      if (reader_->Next(frame_.get(), &time_ms) != MovieReader::Got::kSound) {
        ended_ = true;
        break;
      }
      Status encoded = Encode(frame_.get(), time_ms);
      if (!encoded.ok()) return encoded;
      if (time_ms != MovieReader::kNoTime) last_ms_ = time_ms;
    }
    if (ended_ && !drained_ && std::isinf(until_ms)) {
      drained_ = true;
      return Encode(nullptr, MovieReader::kNoTime);
    }
    return {};
  }

 private:
  Status Encode(const AVFrame* frame, int64_t time_ms) {
    const AVRational time_base = encoder_->context()->time_base;
    return encoder_->Encode(frame, time_ms,
                            [&](AVPacket* packet) { return writer_->Write(packet, time_base, true); });
  }

  ContainerWriter* writer_;
  AudioEncoder* encoder_;
  std::unique_ptr<MovieReader> reader_;
  media::FramePtr frame_;
  int64_t last_ms_ = MovieReader::kNoTime;
  bool ended_ = false;
  bool drained_ = false;
};

Status PartRunner::Run(ContainerWriter* writer, AVRational time_base, AudioEncoder* sound) {
  std::unique_ptr<SoundFeed> feed;
  if (sound != nullptr) {
    feed = std::make_unique<SoundFeed>(writer, sound);
    Status opened = feed->Open(movie_path_);
    if (!opened.ok()) return opened;
  }
  std::vector<std::thread> threads;
  const std::size_t count = std::min(parts_.size(), static_cast<std::size_t>(workers_));
  try {
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back([this] { Work(); });
  } catch (const std::system_error& e) {
    FailWith(Fail(std::string("a thread for the export cannot be started: ") + e.what()));
    for (std::thread& t : threads) t.join();
    return failure_;
  }

  Status status;
  bool stopped_early = false;
  for (std::size_t index = 0; index < parts_.size() && status.ok() && !stopped_early; ++index) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      head_ = index;
      changed_.notify_all();
    }
    for (;;) {
      std::deque<media::PacketPtr> ready;
      bool done = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        PartOutput& out = outputs_[index];
        changed_.wait(lock, [&] { return stop_ || !out.packets.empty() || out.done; });
        if (stop_) {
          stopped_early = true;
          break;
        }
        ready.swap(out.packets);
        out.bytes = 0;
        done = out.done;
        changed_.notify_all();
      }
      for (media::PacketPtr& packet : ready) {
        if (feed) {
          const double picture_ms = static_cast<double>(times_.first_ms) +
                                    static_cast<double>(packet->pts + 1) * clock_.out_interval_ms;
          status = feed->FeedUntil(picture_ms + kSoundLeadMs);
          if (!status.ok()) break;
        }
        status = writer->Write(packet.get(), time_base);
        if (!status.ok()) break;
      }
      if (!status.ok() || done) break;
    }
  }
  if (!status.ok()) FailWith(status);
  {
    // Every part is written, or a failure ends the work: either way the workers leave.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  for (std::thread& t : threads) t.join();
  if (!failure_.ok()) return failure_;
  if (!status.ok()) return status;
  if (feed) return feed->FeedUntil(std::numeric_limits<double>::infinity());
  return {};
}

}  // namespace

void PartedExport::Plan(const MovieReader& movie, const ExportPlan& plan, const PartOptions& options,
                        std::unique_ptr<PartedExport>* out) {
  out->reset();
  const int workers = ExportWorkers(options);
  if (workers < 2 || ThreadsByItself(plan.encoder)) return;
  std::unique_ptr<PartedExport> parted(new PartedExport());
  const std::string& movie_path = movie.path();
  if (!ScanTimes(movie_path, &parted->times_)) return;
  parted->clock_.out_interval_ms = 1000.0 * plan.frame_rate.den / plan.frame_rate.num;
  parted->clock_.in_interval_ms = 1000.0 / movie.info().frame_rate;
  // A movie ending well before its declared length was cut short: the one-piece export says so.
  const double end_ms = static_cast<double>(parted->times_.last_ms) + parted->clock_.in_interval_ms;
  const int64_t declared = movie.declared_length_ms();
  if (declared > 0 && end_ms + 1000 < static_cast<double>(declared)) return;
  parted->movie_path_ = movie_path;
  parted->plan_ = plan;
  parted->options_ = options;
  parted->workers_ = workers;
  parted->frames_ = OutputFrameCount(parted->times_, parted->clock_);
  const int64_t longest =
      options.longest_part > 0
          ? options.longest_part
          : static_cast<int64_t>(std::ceil(kLongestPartSeconds * av_q2d(plan.frame_rate)));
  parted->parts_ = PlanParts(parted->times_, parted->clock_, parted->frames_, KeyFrameInterval(plan),
                             workers, longest);
  *out = std::move(parted);
}

Status PartedExport::Run(ContainerWriter* writer, const AVCodecContext* video, AudioEncoder* sound) {
  PartRunner runner(movie_path_, plan_, options_, times_, clock_, parts_, workers_,
                    (video->flags & AV_CODEC_FLAG_GLOBAL_HEADER) != 0);
  return runner.Run(writer, video->time_base, sound);
}

}  // namespace player
