#include "player/movie_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "player/player_log.h"

namespace player {

namespace {

const char* Tag(const AVFormatContext* format, const char* name) {
  const AVDictionaryEntry* entry = av_dict_get(format->metadata, name, nullptr, AV_DICT_MATCH_CASE);
  return entry != nullptr ? entry->value : nullptr;
}

bool ParseInt(const char* text, int* value) {
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, *value);
  return ec == std::errc() && ptr == end;
}

bool ParseRate(const char* text, double* value) {
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, *value);
  return ec == std::errc() && ptr == end && std::isfinite(*value) && *value > 0;
}

}  // namespace

Status MovieReader::Open(const std::string& path, std::unique_ptr<MovieReader>* out) {
  std::string quoted = "\"" + path + "\"";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    return Fail("the movie " + quoted + " cannot be opened: " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return Fail("the movie " + quoted + " is not a file");
  if (access(path.c_str(), R_OK) != 0) {
    return Fail("the movie " + quoted + " cannot be read: " + std::strerror(errno));
  }

  std::unique_ptr<MovieReader> reader(new MovieReader());
  reader->path_ = path;
  AVFormatContext* raw = nullptr;
  const AVInputFormat* matroska = av_find_input_format("matroska");
  int error = avformat_open_input(&raw, path.c_str(), matroska, nullptr);
  if (error < 0) {
    return Fail("the movie " + quoted + " is not a movie of this format: " + AvErrorText(error));
  }
  reader->format_.reset(raw);
  AVFormatContext* format = raw;

  const char* version_text = Tag(format, "KVR_FORMAT_VERSION");
  int version = 0;
  if (version_text == nullptr || !ParseInt(version_text, &version) || version < 1) {
    return Fail("the movie " + quoted + " has no valid KVR_FORMAT_VERSION tag");
  }
  if (version > kNewestMovieFormat) {
    return {kNewerMovieFormat, "the movie " + quoted + " has format version " +
                                   std::to_string(version) + "; this player reads up to " +
                                   std::to_string(kNewestMovieFormat)};
  }
  reader->info_.format_version = version;

  error = avformat_find_stream_info(format, nullptr);
  if (error < 0) return Fail("the movie " + quoted + " cannot be read: " + AvErrorText(error));
  int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return Fail("the movie " + quoted + " holds no video");
  AVStream* stream = format->streams[index];
  reader->stream_index_ = index;
  reader->time_base_ = stream->time_base;
  reader->OpenSound();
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
  reader->decoder_->thread_count = 0;  // as many threads as the decoder can use
  if (error >= 0) error = avcodec_open2(reader->decoder_.get(), codec, nullptr);
  if (error < 0) {
    return Fail("the movie " + quoted + " cannot be decoded: " + AvErrorText(error));
  }
  reader->info_.width = stream->codecpar->width;
  reader->info_.height = stream->codecpar->height;
  if (reader->info_.width <= 0 || reader->info_.height <= 0) {
    return Fail("the movie " + quoted + " has no picture size");
  }

  double rate = 0;
  const char* rate_text = Tag(format, "KVR_FRAME_RATE");
  if (rate_text == nullptr || !ParseRate(rate_text, &rate) || rate > 1000) {
    rate = stream->avg_frame_rate.num > 0 ? av_q2d(stream->avg_frame_rate) : 10.0;
    if (rate <= 0 || rate > 1000 || !std::isfinite(rate)) rate = 10.0;
    Log(LogLevel::kWarning, "the movie " + quoted + " has no valid KVR_FRAME_RATE tag; using " +
                                std::to_string(rate) + " frames per second");
  }
  reader->info_.frame_rate = rate;
  *out = std::move(reader);
  return {};
}

void MovieReader::OpenSound() {
  int index = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, stream_index_, nullptr, 0);
  if (index < 0) return;
  const AVCodecParameters* parameters = format_->streams[index]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  CodecContextPtr sound(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
  if (!sound || avcodec_parameters_to_context(sound.get(), parameters) < 0 ||
      avcodec_open2(sound.get(), codec, nullptr) < 0) {
    Log(LogLevel::kWarning, "the sound of the movie \"" + path_ + "\" cannot be decoded; exporting the picture alone");
    return;
  }
  sound_ = std::move(sound);
  sound_index_ = index;
}

int64_t MovieReader::declared_length_ms() const {
  if (format_->duration == AV_NOPTS_VALUE || format_->duration <= 0) return -1;
  return av_rescale(format_->duration, 1000, AV_TIME_BASE);
}

bool MovieReader::ReceivePicture(AVFrame* frame, int64_t* time_ms) {
  if (avcodec_receive_frame(decoder_.get(), frame) < 0) return false;
  int64_t ts = frame->best_effort_timestamp;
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

MovieReader::Got MovieReader::Next(AVFrame* frame, int64_t* time_ms) {
  av_frame_unref(frame);
  for (;;) {
    if (draining_ == decoder_.get() && ReceivePicture(frame, time_ms)) return Got::kPicture;
    if (draining_ != nullptr && draining_ == sound_.get() && avcodec_receive_frame(draining_, frame) >= 0) {
      return Got::kSound;
    }
    draining_ = nullptr;
    if (input_done_) {
      // Drain what the decoders hold, the picture first.
      if (!pictures_flushed_) {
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
    if (error < 0) {
      if (error != AVERROR_EOF && !warned_) {
        warned_ = true;
        Log(LogLevel::kWarning, "the movie \"" + path_ + "\" ends in damaged data after " +
                                    std::to_string(last_time_ms_) + " ms: " + AvErrorText(error));
      }
      input_done_ = true;
      continue;
    }
    AVCodecContext* decoder = packet->stream_index == stream_index_ ? decoder_.get()
                              : packet->stream_index == sound_index_ ? sound_.get()
                                                                      : nullptr;
    if (decoder != nullptr) {
      error = avcodec_send_packet(decoder, packet);
      draining_ = decoder;
      if (error < 0 && !warned_) {
        warned_ = true;
        Log(LogLevel::kWarning, "the movie \"" + path_ + "\" holds a damaged frame after " +
                                    std::to_string(last_time_ms_) + " ms: " + AvErrorText(error));
      }
    }
    av_packet_unref(packet);
  }
}

}  // namespace player
