#include "player/part_pictures.h"

#include <utility>

namespace player {

namespace {

// Output frame times and movie times are compared with the tolerance the retiming uses.
constexpr double kEpsilon = 1e-6;

}  // namespace

Status PartReader::Open() {
  reader_.reset();
  Status opened = MovieReader::Open(movie_path_, &reader_, kFurtherReader);
  if (!opened.ok()) return opened;
  reader_->LeaveOutSound();
  fresh_ = true;
  return {};
}

Status PartReader::Read(const Part& part, const MovieTimes& times, const OutputClock& clock,
                        FrameScaler& scaler, const Check& go_on, const FrameSink& sink) {
  if (!reader_) {
    Status opened = Open();
    if (!opened.ok()) return opened;
  }
  bool sought = false;
  if (!(fresh_ && part.seek_ms == times.first_ms)) {
    sought = reader_->SeekTo(part.seek_ms).ok();
    if (!sought) {
      // A movie that cannot seek (no index) is read from its start.
      Status opened = Open();
      if (!opened.ok()) return opened;
    }
  }
  fresh_ = false;

  const double start = static_cast<double>(times.first_ms);
  media::FramePtr current(av_frame_alloc());
  media::FramePtr next(av_frame_alloc());
  if (!current || !next) return Fail("out of memory");
  bool have = false;
  bool drawn = false;
  double current_t = 0;
  int64_t k = part.first_frame;
  auto hand_over = [&]() -> Status {
    const bool repeat = drawn;
    AVFrame* picture = repeat ? scaler.picture() : scaler.Draw(current.get());
    if (picture == nullptr) return Fail("a frame could not be scaled");
    drawn = true;
    return sink(picture, k++, repeat);
  };
  for (;;) {
    Status status = go_on();
    if (!status.ok()) return status;
    int64_t time_ms = 0;
    const bool more = reader_->Next(next.get(), &time_ms) == MovieReader::Got::kPicture;
    if (more && !have && sought && time_ms > part.seek_ms) {
      // The seek went past the key frame: read this part from the movie's start instead.
      status = Open();
      if (!status.ok()) return status;
      fresh_ = false;
      sought = false;
      continue;
    }
    const double next_t = more ? static_cast<double>(time_ms) : current_t + clock.in_interval_ms;
    if (have) {
      // Output frame k shows the picture current at its time.
      while (k < part.end_frame &&
             start + static_cast<double>(k) * clock.out_interval_ms < next_t - kEpsilon) {
        status = hand_over();
        if (!status.ok()) return status;
      }
    }
    if (k >= part.end_frame || !more) break;
    std::swap(current, next);
    current_t = next_t;
    have = true;
    drawn = false;
  }
  if (!have) {
    return Fail("the movie \"" + movie_path_ + "\" has no readable picture after " +
                std::to_string(part.seek_ms) + " ms");
  }
  // Pictures the decoder could not give at the very end: the last one lasts until the part ends.
  while (k < part.end_frame) {
    Status status = hand_over();
    if (!status.ok()) return status;
  }
  return {};
}

}  // namespace player
