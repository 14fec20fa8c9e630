// The movie container (docs/movie-format.md, media/movie_format.h): Matroska with one video
// track and, when the recording has sound, a sound track beside it (format version 2); clusters of at most one second, the format's global tags. The file is written through a
// descriptor of our own, so a failing write (a full disk) is seen at once and the finished file
// is flushed to disk before Finish returns.
#pragma once

#include <memory>
#include <string>

#include "media/av_owners.h"

namespace kvrec {

class MovieWriter {
 public:
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  // Creates (or replaces) the file at `path` and writes the header of a movie whose video track
  // has the encoder's parameters, and a sound track of `sound`'s when it is not null. Null with
  // `*error` set on failure; no file is left then.
  static std::unique_ptr<MovieWriter> Create(const std::string& path, const AVCodecParameters& video,
                                             const AVCodecParameters* sound, const std::string& frame_rate_text,
                                             std::string* error);

  // Writes one picture packet (time base 1/1000 s); an error text when the file cannot take it.
  std::string Write(AVPacket* packet);
  // Writes one sound packet, its times in `time_base` (the sound encoder's); only for a movie
  // made with a sound track. A last packet without data carries the finished stream header.
  std::string WriteSound(AVPacket* packet, AVRational time_base);
  bool HasSound() const;
  // Writes the index and trailer, flushes the file to disk and closes it.
  std::string Finish();

  // The bytes the movie holds so far (the header and every packet written).
  int64_t Size() const;

  // The reason of the last failed write ("No space left on device"), for the log.
  int LastErrno() const;

 private:
  MovieWriter() = default;
  struct Output;
  std::unique_ptr<Output> out_;
};

// Rewrites the movie at `path` that a killed recorder left without an index: its packets and
// tags copied into a new file beside it, which then replaces it. Empty on success; on failure the
// movie stays as it was. A movie killed before its first frame reached the disk (no frame to
// keep, or no file at all) is removed, never left unplayable: `*removed` tells.
std::string RepairMovie(const std::string& path, bool* removed);

}  // namespace kvrec
