#include "player/exporter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "player/audio_encoder.h"
#include "player/container_writer.h"
#include "player/export_plan.h"
#include "player/frame_scaler.h"
#include "player/movie_reader.h"
#include "player/output_file.h"
#include "player/player_log.h"
#include "player/swf_finish.h"
#include "player/video_encoder.h"

namespace player {

namespace {

// A frame held longer than this is a damaged time stamp: the recorder writes a frame at least
// once a second and a pause shows as a one-frame step.
constexpr double kLongestHoldMs = 10000;

// The stages of one export, each owning its libav objects.
struct Pipeline {
  std::unique_ptr<MovieReader> reader;
  ExportPlan plan;
  std::unique_ptr<OutputFile> file;
  ContainerWriter writer;
  VideoEncoder encoder;
  std::unique_ptr<AudioEncoder> sound;  // null when the movie has no sound
  FrameScaler scaler;
  // Sound read before the sound encoder exists (a decoder with several threads hands out its
  // first picture only after a few packets), with its times.
  std::vector<std::pair<media::FramePtr, int64_t>> early_sound;
  bool keep_early_sound = true;  // until the sound encoder is set up (or could not be)
};

// Sound pieces kept while the first picture is awaited; the oldest go first beyond this.
constexpr std::size_t kMostEarlySound = 256;

Status EncodeSound(Pipeline& p, const AVFrame* frame, int64_t time_ms) {
  const AVRational time_base = p.sound->context()->time_base;
  return p.sound->Encode(frame, time_ms,
                         [&](AVPacket* packet) { return p.writer.Write(packet, time_base, true); });
}

// The next picture of the movie; the sound met on the way goes to the sound encoder, or is kept
// until there is one. False at the end, or with `status` set on a failure.
bool NextPicture(Pipeline& p, AVFrame* frame, int64_t* time_ms, Status* status) {
  for (;;) {
    switch (p.reader->Next(frame, time_ms)) {
      case MovieReader::Got::kPicture:
        return true;
      case MovieReader::Got::kEnd:
        return false;
      case MovieReader::Got::kSound:
        if (p.sound) {
          *status = EncodeSound(p, frame, *time_ms);
          if (!status->ok()) return false;
        } else if (p.keep_early_sound && p.reader->sound_decoder() != nullptr) {
          if (p.early_sound.size() == kMostEarlySound) p.early_sound.erase(p.early_sound.begin());
          media::FramePtr copy(av_frame_clone(frame));
          if (!copy) {
            *status = Fail("out of memory");
            return false;
          }
          p.early_sound.emplace_back(std::move(copy), *time_ms);
        }
        break;
    }
  }
}

// Encodes `frame` as output frame `index`; a frame shown again (`drawn`) keeps its picture.
// A null `frame` drains the encoder.
Status Encode(Pipeline& p, const AVFrame* frame, int64_t index, bool drawn) {
  AVFrame* picture = nullptr;
  if (frame != nullptr) {
    picture = drawn ? p.scaler.picture() : p.scaler.Draw(frame);
    if (picture == nullptr) return Fail("a frame could not be scaled");
  }
  const AVRational time_base = p.encoder.context()->time_base;
  return p.encoder.Encode(picture, index, drawn,
                          [&](AVPacket* packet) { return p.writer.Write(packet, time_base); });
}

// Feeds the movie's frames to the encoder at the output frame rate: output frame k shows the
// movie frame current at k / rate seconds after the first frame, so left-out (unchanged) frames
// are repeated and a lower output rate skips frames.
Status EncodeMovie(Pipeline& p, media::FramePtr current, int64_t current_ms, int64_t* frame_count) {
  const double out_interval = 1000.0 * p.plan.frame_rate.den / p.plan.frame_rate.num;
  const double in_interval = 1000.0 / p.reader->info().frame_rate;
  const double start = static_cast<double>(current_ms);
  double current_t = start;
  double removed = 0;  // movie time less export time: what damaged jumps took out (or put in)
  bool warned = false;
  bool warned_back = false;
  media::FramePtr next(av_frame_alloc());
  if (!next) return Fail("out of memory");
  int64_t k = 0;
  for (;;) {
    int64_t next_ms = 0;
    Status read;
    const bool more = NextPicture(p, next.get(), &next_ms, &read);
    if (!read.ok()) return read;
    double next_t = more ? static_cast<double>(next_ms) - removed : current_t + in_interval;
    // A damaged time stamp: a jump forward of more than the longest hold, or any step back.
    // Either is taken out, and the frames after it follow on one capture interval later.
    const double step = next_t - current_t;
    if (step > kLongestHoldMs || step < 0) {
      if (!(step < 0 ? warned_back : warned)) {
        (step < 0 ? warned_back : warned) = true;
        const std::string at = std::to_string(static_cast<int64_t>(current_t + removed));
        Log(LogLevel::kWarning,
            step < 0 ? "the movie's time goes back " + std::to_string(static_cast<int64_t>(-step)) +
                           " ms after its frame at " + at +
                           " ms; the frames after it are exported as following on"
                     : "the movie jumps " + std::to_string(static_cast<int64_t>(step)) +
                           " ms after its frame at " + at + " ms; the jump is left out");
      }
      removed += step - in_interval;
      next_t = current_t + in_interval;
    }
    bool drawn = false;
    while (start + static_cast<double>(k) * out_interval < next_t - 1e-6) {
      // A movie that declared less than it holds meets the container's limit here.
      if (p.plan.max_frames > 0 && k >= p.plan.max_frames) return CheckFrameCount(p.plan, k + 1);
      Status encoded = Encode(p, current.get(), k, drawn);
      if (!encoded.ok()) return encoded;
      drawn = true;
      ++k;
    }
    if (!more) break;
    std::swap(current, next);
    current_t = next_t;
  }
  *frame_count = k;
  // A movie whose pictures end more than a second before its declared length was cut short.
  // Its length is the longer of its last time and the time exported, since a damaged time
  // stamp may have moved either.
  const int64_t declared = p.reader->declared_length_ms();
  const double end_ms = std::max(current_t + removed, current_t) + in_interval;
  if (declared > 0 && end_ms + 1000 < static_cast<double>(declared)) {
    Log(LogLevel::kWarning, "the movie \"" + p.reader->path() + "\" ends after " +
                                std::to_string(static_cast<int64_t>(end_ms)) +
                                " ms of its " + std::to_string(declared) +
                                " ms: the rest is not readable");
  }
  if (p.sound) {
    Status drained = EncodeSound(p, nullptr, MovieReader::kNoTime);
    if (!drained.ok()) return drained;
  }
  return Encode(p, nullptr, k, false);  // drain
}

}  // namespace

Status ExportMovie(ExportKind kind, const std::string& movie_path, const std::string& output_path,
                   const std::string& config_path) {
  return ExportMovie(kind, movie_path, output_path, config_path, PartOptions{});
}

Status ExportMovie(ExportKind kind, const std::string& movie_path, const std::string& output_path,
                   const std::string& config_path, const PartOptions& part_options) {
  ExportSettings settings;
  Status status = LoadExportSettings(kind, config_path, &settings);
  if (!status.ok()) return status;
  Pipeline p;
  status = MovieReader::Open(movie_path, &p.reader);
  if (!status.ok()) return status;
  status = PlanExport(settings, p.reader->info(), &p.plan);
  if (!status.ok()) return status;

  // Encoders that do not thread by themselves get the movie cut into parts encoded side by side.
  std::unique_ptr<PartedExport> parted;
  PartedExport::Plan(*p.reader, p.plan, part_options, &parted);

  media::FramePtr first(av_frame_alloc());
  if (!first) return Fail("out of memory");
  int64_t first_ms = 0;
  if (parted) {
    first_ms = parted->first_ms();
  } else if (!NextPicture(p, first.get(), &first_ms, &status)) {
    return Fail("the movie \"" + movie_path + "\" holds no readable frame");
  }

  // A container that cannot count the movie's frames is refused before anything is written.
  const int64_t declared = p.reader->declared_length_ms();
  if (declared > first_ms) {
    const double seconds = static_cast<double>(declared - first_ms) / 1000;
    status = CheckFrameCount(p.plan, static_cast<int64_t>(std::ceil(seconds * av_q2d(p.plan.frame_rate))));
    if (!status.ok()) return status;
  }
  // Cut into parts, the frames are counted before anything is written.
  if (parted) {
    status = CheckFrameCount(p.plan, parted->frames());
    if (!status.ok()) return status;
  }

  status = OutputFile::Create(output_path, &p.file);
  if (status.ok()) status = p.writer.Open(p.plan.muxer, p.file.get());
  if (status.ok()) status = p.encoder.Open(p.plan, p.writer.wants_global_header());
  if (status.ok() && p.reader->sound_decoder() != nullptr) {
    p.sound = std::make_unique<AudioEncoder>();
    Status sound = p.sound->Open(kind, settings.sound_format, p.reader->sound_decoder(),
                                 p.writer.wants_global_header());
    if (!sound.ok()) {
      Log(LogLevel::kWarning, sound.reason() + "; exporting the picture alone");
      p.sound.reset();
    }
  }
  if (status.ok()) {
    status = p.writer.Start(p.encoder.context(), p.plan.codec_tag,
                            p.sound ? p.sound->context() : nullptr);
  }
  int64_t frames = 0;
  if (status.ok() && parted) {
    if (p.sound) p.sound->SetStart(first_ms);
    status = parted->Run(&p.writer, p.encoder.context(), p.sound.get());
    frames = parted->frames();
  } else if (status.ok()) {
    status = p.scaler.Init(p.plan);
  }
  if (status.ok() && !parted && p.sound) {
    // The sound's time zero is the first picture; what came before it is cut off.
    p.sound->SetStart(first_ms);
    for (auto& [piece, time_ms] : p.early_sound) {
      status = EncodeSound(p, piece.get(), time_ms);
      if (!status.ok()) break;
    }
  }
  p.early_sound.clear();
  p.keep_early_sound = false;
  if (status.ok() && !parted) status = EncodeMovie(p, std::move(first), first_ms, &frames);
  if (status.ok()) status = p.writer.Finish();
  if (!status.ok()) return status;

  OutputFile* result = p.file.get();
  std::unique_ptr<OutputFile> compressed;
  if (kind == ExportKind::kFlash) {
    int version = settings.flash_version;
    if (version < p.plan.min_flash_version) {
      Log(LogLevel::kInfo, "FlashVersion " + std::to_string(version) + " cannot hold " +
                               p.plan.encoder->name + "; writing version " +
                               std::to_string(p.plan.min_flash_version));
      version = p.plan.min_flash_version;
    }
    status = FinishSwf(p.file.get(), version, settings.flash_compress, settings.zlib_level,
                       ExportWorkers(part_options), &compressed);
    if (!status.ok()) return status;
    if (compressed) result = compressed.get();
  }
  status = result->Commit();
  if (!status.ok()) return status;
  Log(LogLevel::kInfo, std::string(KindName(kind)) + " export of \"" + movie_path + "\" to \"" +
                           output_path + "\": " + std::to_string(frames) + " frames, " +
                           std::to_string(p.plan.width) + "x" + std::to_string(p.plan.height) +
                           ", " + p.plan.encoder->name);
  return {};
}

}  // namespace player
