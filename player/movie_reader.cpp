/*
 * Turns a movie file into a sequence of decoded pictures and sound pieces with times in
 * milliseconds. Open builds a reader, runs its checks in a fixed order and hands the reader over
 * only when they have passed. Next then alternates between emptying the decoder that got the last
 * packet and reading another packet, and drains the decoders when the input ends. SeekTo resets
 * the state of that loop, and the two LeaveOut methods drop one stream from it. NextPicturePacket
 * reads from the same demuxer past the decoders, so Next no longer gets the packets it took unless
 * SeekTo goes back.
 */
#include "player/movie_reader.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "media/av_error.h"
#include "media/movie_format.h"
#include "platform/files.h"
#include "player/player_log.h"

namespace player {

namespace {

// Null when the file carries no such tag. The text belongs to the format context, so it must not
// be used after that is closed.
const char* Tag(const AVFormatContext* format, const char* name) {
  const AVDictionaryEntry* entry = av_dict_get(format->metadata, name, nullptr, AV_DICT_MATCH_CASE);
  return entry != nullptr ? entry->value : nullptr;
}

// The whole text must be the number: "2" passes, while "", " 2", "2x" and a number too large for
// an int fail. For "2x" the 2 is already stored in `value`, so callers must look at the result
// first.
bool ParseInt(const char* text, int* value) {
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, *value);
  return ec == std::errc() && ptr == end;
}

// from_chars also reads "inf" and "nan", hence the test for a finite number. It ignores the
// locale, so "12.5" is read the same way everywhere.
bool ParseRate(const char* text, double* value) {
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, *value);
  return ec == std::errc() && ptr == end && std::isfinite(*value) && *value > 0;
}

// Threads of the picture decoder: KV_PLAYER_DECODER_THREADS when it holds a number from 1 to
// 64, else 0 (as many as the decoder finds cores for).
int DecoderThreads() {
  const char* text = std::getenv("KV_PLAYER_DECODER_THREADS");
  int threads = 0;
  if (text == nullptr || !ParseInt(text, &threads) || threads < 1 || threads > 64) return 0;
  return threads;
}

// The largest picture a movie may have: 16384 on a side and 40 million pixels (three 4K
// screens side by side hold 25 million). A decoded picture of that size takes 120 MB, and the
// decoder holds several.
constexpr int kLongestSide = 16384;
constexpr int64_t kMostPixels = 40'000'000;

// Both limits count: 16384x2441 is 39,993,344 pixels and passes, 16384x2442 is 40,009,728 and
// fails although each side is allowed. A size of zero or less passes here; Open refuses it
// separately, once the probe has had its chance to fill the size in.
Status CheckPictureSize(const std::string& quoted, int width, int height) {
  if (width <= kLongestSide && height <= kLongestSide &&
      static_cast<int64_t>(width) * height <= kMostPixels) {
    return {};
  }
  return Fail("the movie " + quoted + " has pictures of " + std::to_string(width) + "x" +
              std::to_string(height) + ", larger than this player takes (at most " +
              std::to_string(kLongestSide) + " on a side and " + std::to_string(kMostPixels) +
              " pixels)");
}

// Reads and decodes the first packets to learn what the header leaves out (the decoded picture
// format, the frame rate when the file states none), with the decoders held to the size limit.
int ProbeStreams(AVFormatContext* format) {
  // One options dictionary per stream, as avformat_find_stream_info expects. At least one entry is
  // requested, so that null can only mean that memory ran out.
  AVDictionary** stream_options = static_cast<AVDictionary**>(
      av_calloc(format->nb_streams > 0 ? format->nb_streams : 1, sizeof(AVDictionary*)));
  if (stream_options == nullptr) return AVERROR(ENOMEM);
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    av_dict_set_int(&stream_options[i], "max_pixels", kMostPixels, 0);
  }
  // The call leaves the options it did not use in the dictionaries, so they are freed after a
  // failure as well.
  const int error = avformat_find_stream_info(format, stream_options);
  for (unsigned i = 0; i < format->nb_streams; ++i) av_dict_free(&stream_options[i]);
  av_free(stream_options);
  return error;
}

}  // namespace

MovieReader::~MovieReader() {
  format_.reset();  // reads through file_ until it is closed
  file_.reset();
}

Status MovieReader::Open(const std::string& path, std::unique_ptr<MovieReader>* out,
                         const ReaderOptions& options) {
  std::string quoted = "\"" + path + "\"";
  // The path names a file, never one of libav's URL protocols ("cache:", "concat:", ...): the
  // file is opened here and libav reads it through this descriptor alone.
  platform::Result<int> opened = platform::OpenRegularFile(path, std::numeric_limits<uint64_t>::max());
  if (!opened.ok()) {
    const int error = opened.error().value();
    if (error == EISDIR || error == EINVAL) return Fail("the movie " + quoted + " is not a file");
    return Fail("the movie " + quoted + " cannot be opened: " + std::strerror(error));
  }
  // The reader stays local until the last check has passed: each early return below destroys it,
  // and `out` is left as it was.
  std::unique_ptr<MovieReader> reader(new MovieReader());
  reader->path_ = path;
  reader->file_ = std::make_unique<media::DescriptorIo>(opened.value(), media::DescriptorIo::Mode::kRead);
  if (reader->file_->io() == nullptr) return Fail("out of memory");
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) return Fail("out of memory");
  // With the custom I/O flag libav does not close this I/O context itself; it stays with file_,
  // which therefore has to outlive format_.
  raw->pb = reader->file_->io();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Naming the demuxer keeps libav from guessing the container and opening some other kind of
  // file.
  const AVInputFormat* matroska = av_find_input_format(media::kMovieContainer);
  // On failure libav frees the context and sets `raw` to null, so format_ takes ownership only
  // after success.
  int error = avformat_open_input(&raw, "", matroska, nullptr);
  if (error < 0) {
    return Fail("the movie " + quoted + " is not a movie of this format: " + media::AvErrorText(error));
  }
  reader->format_.reset(raw);
  AVFormatContext* format = raw;

  const char* version_text = Tag(format, media::kFormatVersionTag);
  int version = 0;
  if (version_text == nullptr || !ParseInt(version_text, &version) || version < 1) {
    return Fail("the movie " + quoted + " has no valid " + media::kFormatVersionTag + " tag");
  }
  // A newer version gets a status of its own, so that callers can tell it from a broken file.
  if (version > media::kNewestMovieFormat) {
    return {kNewerMovieFormat, "the movie " + quoted + " has format version " +
                                   std::to_string(version) + "; this player reads up to " +
                                   std::to_string(media::kNewestMovieFormat)};
  }
  reader->info_.format_version = version;

  // The picture size the file declares is checked before anything is decoded; the decoders are
  // held to the same limit, whatever the stream itself says.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* declared = format->streams[i]->codecpar;
    // Every video stream is checked, not just the one chosen below, because the probe may decode
    // any of them.
    if (declared->codec_type == AVMEDIA_TYPE_VIDEO) {
      Status fits = CheckPictureSize(quoted, declared->width, declared->height);
      if (!fits.ok()) return fits;
    }
  }
  double rate = 0;
  const char* rate_text = Tag(format, media::kFrameRateTag);
  // A tag of "0", "abc" or "1001" counts as missing; the rate is then replaced further down,
  // whatever ParseRate stored.
  const bool rate_tagged = rate_text != nullptr && ParseRate(rate_text, &rate) && rate <= 1000;
  if (options.probe) {
    // With the frame rate tagged, the probe need not time many packets to guess it: it stops
    // as soon as it knows the decoded formats.
    if (rate_tagged) format->fps_probe_size = 0;
    error = ProbeStreams(format);
    if (error < 0) return Fail("the movie " + quoted + " cannot be read: " + media::AvErrorText(error));
  }
  int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return Fail("the movie " + quoted + " holds no video");
  AVStream* stream = format->streams[index];
  reader->stream_index_ = index;
  reader->time_base_ = stream->time_base;
  // Has to come after stream_index_ is set, since the sound is chosen to go with that stream, and
  // before the loop below, which keeps the stream in sound_index_.
  reader->OpenSound(options.warn_on_open);
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const int n = static_cast<int>(i);
    if (n != index && n != reader->sound_index_) format->streams[i]->discard = AVDISCARD_ALL;
  }

  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return Fail("the movie " + quoted + " uses a video codec without decoder");
  reader->decoder_.reset(avcodec_alloc_context3(codec));
  reader->packet_.reset(av_packet_alloc());
  if (!reader->decoder_ || !reader->packet_) return Fail("out of memory");
  error = avcodec_parameters_to_context(reader->decoder_.get(), stream->codecpar);
  // Thread count and pixel limit only take effect when set before avcodec_open2. An error from
  // copying the parameters is kept in `error` and reported below together with one from opening.
  reader->decoder_->thread_count =
      options.decoder_threads > 0 ? options.decoder_threads : DecoderThreads();
  reader->decoder_->max_pixels = kMostPixels;
  if (error >= 0) error = avcodec_open2(reader->decoder_.get(), codec, nullptr);
  if (error < 0) {
    return Fail("the movie " + quoted + " cannot be decoded: " + media::AvErrorText(error));
  }
  reader->info_.width = stream->codecpar->width;
  reader->info_.height = stream->codecpar->height;
  if (reader->info_.width <= 0 || reader->info_.height <= 0) {
    return Fail("the movie " + quoted + " has no picture size");
  }
  // Checked again because the probe can have filled in or changed the size since the first check.
  Status fits = CheckPictureSize(quoted, reader->info_.width, reader->info_.height);
  if (!fits.ok()) return fits;

  if (!rate_tagged) {
    // Without a usable tag the stream's average rate serves, for example 30000/1001 as about
    // 29.97. An unknown rate (0/0), a zero denominator or more than 1000 ends up as 10.
    rate = stream->avg_frame_rate.num > 0 ? av_q2d(stream->avg_frame_rate) : 10.0;
    if (rate <= 0 || rate > 1000 || !std::isfinite(rate)) rate = 10.0;
    if (options.warn_on_open) {
      Log(LogLevel::kWarning, "the movie " + quoted + " has no valid " + media::kFrameRateTag + " tag; using " +
                                  std::to_string(rate) + " frames per second");
    }
  }
  reader->info_.frame_rate = rate;
  *out = std::move(reader);
  return {};
}

// Sound is optional, so nothing here makes Open fail. sound_ and sound_index_ are set together and
// only once the decoder is open; otherwise the index stays -1, which matches no packet, and Open
// discards the stream.
void MovieReader::OpenSound(bool warn) {
  int index = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, stream_index_, nullptr, 0);
  if (index < 0) return;
  const AVCodecParameters* parameters = format_->streams[index]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  // An unknown codec gives a null context and so takes the same path as a decoder that fails to
  // open.
  media::CodecContextPtr sound(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
  if (!sound || avcodec_parameters_to_context(sound.get(), parameters) < 0 ||
      avcodec_open2(sound.get(), codec, nullptr) < 0) {
    if (warn) {
      Log(LogLevel::kWarning, "the sound of the movie \"" + path_ +
                                  "\" cannot be decoded; exporting the picture alone");
    }
    return;
  }
  sound_ = std::move(sound);
  sound_index_ = index;
  sound_time_base_ = format_->streams[index]->time_base;
}

// libav counts the duration in microseconds: 2,500,000 becomes 2500 ms.
int64_t MovieReader::declared_length_ms() const {
  if (format_->duration == AV_NOPTS_VALUE || format_->duration <= 0) return -1;
  return av_rescale(format_->duration, 1000, AV_TIME_BASE);
}

// False when the decoder has no picture ready, whether it needs more data, is fully drained or
// failed; Next treats these alike and moves on.
bool MovieReader::ReceivePicture(AVFrame* frame, int64_t* time_ms) {
  if (avcodec_receive_frame(decoder_.get(), frame) < 0) return false;
  int64_t ts = frame->best_effort_timestamp;
  // A time stamp of 3 in units of 1/25 s becomes 120 ms. A picture without one is put 1 ms after
  // the previous picture, so 41 after 40, and 0 if it is the first.
  int64_t ms = ts == AV_NOPTS_VALUE ? last_time_ms_ + 1 : av_rescale_q(ts, time_base_, {1, 1000});
  if ((frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) &&
      !warned_picture_) {
    warned_picture_ = true;
    Log(LogLevel::kWarning, "the movie \"" + path_ + "\" holds a damaged picture at " +
                                std::to_string(ms) + " ms; it is exported as the decoder repaired it");
  }
  last_time_ms_ = ms;
  *time_ms = ms;
  return true;
}

// One packet can yield several frames or none, so draining_ remembers across calls which decoder
// to empty. Only when that decoder gives nothing more is another packet read, which leaves it room
// to accept the next one.
MovieReader::Got MovieReader::Next(AVFrame* frame, int64_t* time_ms) {
  av_frame_unref(frame);
  for (;;) {
    if (draining_ == decoder_.get() && ReceivePicture(frame, time_ms)) return Got::kPicture;
    // The null test matters: in a movie without sound both draining_ and sound_ can be null and
    // would compare equal.
    if (draining_ != nullptr && draining_ == sound_.get() && avcodec_receive_frame(draining_, frame) >= 0) {
      const int64_t ts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
      *time_ms = ts == AV_NOPTS_VALUE ? kNoTime : av_rescale_q(ts, sound_time_base_, {1, 1000});
      return Got::kSound;
    }
    draining_ = nullptr;
    if (input_done_) {
      // Drain what the decoders hold, the picture first.
      if (!pictures_flushed_) {
        // A null packet makes the decoder release the pictures it still holds. The flag is set
        // first so that this happens once; until SeekTo clears the flags, further calls then end
        // at kEnd again.
        pictures_flushed_ = true;
        avcodec_send_packet(decoder_.get(), nullptr);
        draining_ = decoder_.get();
        continue;
      }
      if (sound_ && !sound_flushed_) {
        sound_flushed_ = true;
        avcodec_send_packet(sound_.get(), nullptr);
        draining_ = sound_.get();
        continue;
      }
      return Got::kEnd;
    }
    AVPacket* packet = packet_.get();
    int error = av_read_frame(format_.get(), packet);
    // The file's end and a read error both finish the input, and what was decoded before still
    // comes out through the drain above. Only the error is logged.
    if (error < 0) {
      if (error != AVERROR_EOF && !warned_) {
        warned_ = true;
        Log(LogLevel::kWarning, "the movie \"" + path_ + "\" ends in damaged data after " +
                                    std::to_string(last_time_ms_) + " ms: " + media::AvErrorText(error));
      }
      input_done_ = true;
      continue;
    }
    // Only picture packets are passed over; sound goes on. After a seek, pictures ahead of the
    // first key frame would refer to pictures the flushed decoder no longer has.
    if ((skip_to_key_ || pictures_left_out_) && packet->stream_index == stream_index_) {
      if (pictures_left_out_ || (packet->flags & AV_PKT_FLAG_KEY) == 0) {
        av_packet_unref(packet);
        continue;
      }
      skip_to_key_ = false;
    }
    AVCodecContext* decoder = packet->stream_index == stream_index_ ? decoder_.get()
                              : packet->stream_index == sound_index_ ? sound_.get()
                                                                      : nullptr;
    if (decoder != nullptr) {
      // A refused packet is dropped and reading goes on. warned_ is shared with the read error
      // above, so a badly damaged movie logs one such line, not one per packet.
      error = avcodec_send_packet(decoder, packet);
      draining_ = decoder;
      if (error < 0 && !warned_) {
        warned_ = true;
        Log(LogLevel::kWarning, "the movie \"" + path_ + "\" holds a damaged frame after " +
                                    std::to_string(last_time_ms_) + " ms: " + media::AvErrorText(error));
      }
    }
    // The decoder keeps its own reference to the data, so the packet can be released and used
    // again.
    av_packet_unref(packet);
  }
}

void MovieReader::LeaveOutPictures() {
  // Packets read while the streams were probed are still handed out: Next passes them over.
  format_->streams[stream_index_]->discard = AVDISCARD_ALL;
  // Marking the pictures as flushed lets Next go straight to draining the sound at the end of the
  // input.
  pictures_left_out_ = true;
  pictures_flushed_ = true;
}

void MovieReader::LeaveOutSound() {
  // The index is still needed to discard the stream, so it is cleared afterwards. From then on the
  // reader looks like one of a movie without sound.
  if (sound_index_ >= 0) format_->streams[sound_index_]->discard = AVDISCARD_ALL;
  sound_index_ = -1;
  sound_.reset();
}

Status MovieReader::SeekTo(int64_t time_ms) {
  const int64_t target = av_rescale_q(time_ms, {1, 1000}, time_base_);
  const int error = av_seek_frame(format_.get(), stream_index_, target, AVSEEK_FLAG_BACKWARD);
  if (error < 0) {
    return Fail("the movie \"" + path_ + "\" cannot be read from " + std::to_string(time_ms) +
                " ms: " + media::AvErrorText(error));
  }
  // Flushing drops frames from the old position and also ends the drained state, so a reader that
  // has reached kEnd can be used again.
  avcodec_flush_buffers(decoder_.get());
  if (sound_) avcodec_flush_buffers(sound_.get());
  draining_ = nullptr;
  input_done_ = false;
  pictures_flushed_ = false;
  sound_flushed_ = false;
  skip_to_key_ = true;
  return {};
}

// Packets come in file order, so the times can step back where the codec reorders pictures.
// packet_ is shared with Next and is released before each return that delivered a packet.
bool MovieReader::NextPicturePacket(int64_t* time_ms, bool* key, int* read_error) {
  AVPacket* packet = packet_.get();
  *read_error = 0;
  for (;;) {
    const int error = av_read_frame(format_.get(), packet);
    if (error < 0) {
      if (error != AVERROR_EOF) *read_error = error;
      return false;
    }
    if (packet->stream_index != stream_index_) {
      av_packet_unref(packet);
      continue;
    }
    *time_ms = packet->pts == AV_NOPTS_VALUE ? kNoTime
                                             : av_rescale_q(packet->pts, time_base_, {1, 1000});
    *key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(packet);
    return true;
  }
}

}  // namespace player
