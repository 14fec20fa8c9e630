// Reading a movie (.kvr, see docs/movie-format.md): the demuxer and the video decoder. It hands
// out decoded frames one by one with their times in milliseconds; what follows a damaged or cut
// part of the file is dropped with one logged warning, so a truncated movie plays up to its
// last readable frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/av_owners.h"
#include "media/descriptor_io.h"
#include "player/status.h"

namespace player {

struct MovieInfo {
  int width = 0;
  int height = 0;
  double frame_rate = 0;  // capture frames per second (the frame rate tag)
  int format_version = 0;
};

struct ReaderOptions {
  // > 0: the picture decoder's threads; 0: KV_PLAYER_DECODER_THREADS or the machine's cores.
  int decoder_threads = 0;
  // False for the further readers of one export: what opening finds is logged once.
  bool warn_on_open = true;
  // False for the further readers of a movie that a first reader opened and checked: the
  // streams are taken as the file's header describes them, without decoding pictures to probe
  // them (several per reader, each a whole picture).
  bool probe = true;
};

// An export's further readers (its parts, its sound): one decoder thread each (the parts are
// the parallel work), and what the first reader found and logged is neither probed nor logged
// again.
inline constexpr ReaderOptions kFurtherReader{1, false, false};

class MovieReader {
 public:
  // Opens and checks a movie: a missing or unreadable file (the path names a file; libav's URL
  // protocols are never used), a file that is not a movie of this format, has no video or
  // pictures larger than 16384 on a side or 40 million pixels fail with kCannotProcess; a newer
  // format version with kNewerMovieFormat.
  static Status Open(const std::string& path, std::unique_ptr<MovieReader>* out,
                     const ReaderOptions& options = {});

  ~MovieReader();
  MovieReader(const MovieReader&) = delete;
  MovieReader& operator=(const MovieReader&) = delete;

  const MovieInfo& info() const { return info_; }

  // The length the file declares (its header, written when the recording was finished), or -1
  // when it declares none; a movie whose pictures end well before it was cut short.
  int64_t declared_length_ms() const;
  const std::string& path() const { return path_; }

  // The decoder of the movie's sound, null when it has none (format version 1 never has).
  const AVCodecContext* sound_decoder() const { return sound_.get(); }

  enum class Got { kPicture, kSound, kEnd };
  // A piece of sound without a time stamp.
  static constexpr int64_t kNoTime = INT64_MIN;
  // The next decoded picture or piece of sound into `frame`, its time in ms in `time_ms`
  // (kNoTime for sound without one); kEnd at the end of what is readable.
  Got Next(AVFrame* frame, int64_t* time_ms);

  // Readers of one kind: the other stream is no longer read or decoded.
  void LeaveOutPictures();
  void LeaveOutSound();
  // Moves to the last picture key frame at or before `time_ms`; Next goes on from there.
  Status SeekTo(int64_t time_ms);
  // Reads the next picture packet without decoding it: its time (kNoTime without one) and
  // whether it is a key frame. False at the end, with `read_error` set when damaged data ended
  // it (0 at the file's end).
  bool NextPicturePacket(int64_t* time_ms, bool* key, int* read_error);

 private:
  MovieReader() = default;
  bool ReceivePicture(AVFrame* frame, int64_t* time_ms);
  void OpenSound(bool warn);

  std::string path_;
  MovieInfo info_;
  std::unique_ptr<media::DescriptorIo> file_;  // libav's reader on the movie's descriptor
  media::InputFormatPtr format_;
  media::CodecContextPtr decoder_;
  media::CodecContextPtr sound_;
  AVCodecContext* draining_ = nullptr;  // the decoder that was sent the last packet
  bool pictures_flushed_ = false;
  bool sound_flushed_ = false;
  media::PacketPtr packet_;
  int stream_index_ = -1;
  int sound_index_ = -1;
  AVRational time_base_{1, 1000};
  AVRational sound_time_base_{1, 1000};
  bool input_done_ = false;
  bool warned_ = false;
  bool warned_picture_ = false;
  bool skip_to_key_ = false;
  bool pictures_left_out_ = false;  // after a seek: pictures before the next key frame are passed over
  int64_t last_time_ms_ = -1;
};

}  // namespace player
