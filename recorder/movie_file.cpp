#include "recorder/movie_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "recorder/own_file.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace kvrec {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;

// A file descriptor as libavformat's byte stream.
struct FdStream {
  int fd = -1;
  int last_errno = 0;
};

int WriteToFd(void* opaque, uint8_t* buffer, int size) {
  auto* s = static_cast<FdStream*>(opaque);
  int done = 0;
  while (done < size) {
    const ssize_t n = write(s->fd, buffer + done, static_cast<size_t>(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      s->last_errno = errno;
      return AVERROR(errno);
    }
    done += static_cast<int>(n);
  }
  return size;
}

int64_t SeekFd(void* opaque, int64_t offset, int whence) {
  auto* s = static_cast<FdStream*>(opaque);
  if (whence == AVSEEK_SIZE) {
    struct stat info {};
    return fstat(s->fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
  }
  const off_t at = lseek(s->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

int ReadFromFd(void* opaque, uint8_t* buffer, int size) {
  auto* s = static_cast<FdStream*>(opaque);
  for (;;) {
    const ssize_t n = read(s->fd, buffer, static_cast<size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    return n == 0 ? AVERROR_EOF : static_cast<int>(n);
  }
}

std::string WriteErrorText(const FdStream& stream, int code) {
  if (stream.last_errno != 0) return std::strerror(stream.last_errno);
  return AvErrorText(code);
}

}  // namespace

struct MovieWriter::Output {
  std::string path;
  FdStream stream;
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  bool finished = false;

  ~Output() {
    if (format != nullptr) avformat_free_context(format);
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (stream.fd >= 0) close(stream.fd);
  }
};

MovieWriter::~MovieWriter() = default;

int64_t MovieWriter::Size() const { return avio_tell(out_->io); }

int MovieWriter::LastErrno() const { return out_->stream.last_errno; }

std::string FrameRateText(double frames_per_second) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", frames_per_second);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::unique_ptr<MovieWriter> MovieWriter::Create(const std::string& path, const AVCodecParameters& video,
                                                 const std::string& frame_rate_text, std::string* error) {
  std::unique_ptr<MovieWriter> writer(new MovieWriter());
  writer->out_ = std::make_unique<Output>();
  Output& o = *writer->out_;
  o.path = path;
  // Private in a folder others share; else as the user's umask allows.
  const OwnFile file = OpenOwnFile(path, Existing::kTruncate, 0666, true);
  if (file.fd < 0) {
    *error = "cannot create the movie " + path + ": " + file.error;
    return nullptr;
  }
  o.stream.fd = file.fd;
  auto fail = [&](const std::string& why) -> std::unique_ptr<MovieWriter> {
    *error = "cannot write the movie " + path + ": " + why;
    unlink(path.c_str());  // nothing half-made stays behind
    return nullptr;
  };
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return fail("out of memory");
  o.io = avio_alloc_context(buffer, kIoBufferBytes, 1, &o.stream, nullptr, WriteToFd, SeekFd);
  if (o.io == nullptr) {
    av_free(buffer);
    return fail("out of memory");
  }
  o.io->seekable = AVIO_SEEKABLE_NORMAL;
  if (avformat_alloc_output_context2(&o.format, nullptr, "matroska", nullptr) < 0 || o.format == nullptr) {
    return fail("the Matroska writer is not available");
  }
  o.format->pb = o.io;
  o.format->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_FLUSH_PACKETS;
  AVStream* stream = avformat_new_stream(o.format, nullptr);
  if (stream == nullptr) return fail("out of memory");
  if (avcodec_parameters_copy(stream->codecpar, &video) < 0) return fail("out of memory");
  stream->codecpar->codec_tag = 0;
  stream->time_base = {1, 1000};
  av_dict_set(&o.format->metadata, "KVR_FORMAT_VERSION", kFormatVersion, 0);
  av_dict_set(&o.format->metadata, "KVR_FRAME_RATE", frame_rate_text.c_str(), 0);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "cluster_time_limit", "1000", 0);
  const int written = avformat_write_header(o.format, &options);
  av_dict_free(&options);
  if (written < 0) return fail(WriteErrorText(o.stream, written));
  avio_flush(o.io);
  if (o.io->error < 0) return fail(WriteErrorText(o.stream, o.io->error));
  return writer;
}

std::string MovieWriter::Write(AVPacket* packet) {
  Output& o = *out_;
  AVStream* stream = o.format->streams[0];
  packet->stream_index = 0;
  av_packet_rescale_ts(packet, {1, 1000}, stream->time_base);
  const int written = av_write_frame(o.format, packet);
  if (written < 0) return WriteErrorText(o.stream, written);
  if (o.io->error < 0) return WriteErrorText(o.stream, o.io->error);
  return {};
}

std::string MovieWriter::Finish() {
  Output& o = *out_;
  if (o.finished) return {};
  o.finished = true;
  const int written = av_write_trailer(o.format);
  if (written < 0) return WriteErrorText(o.stream, written);
  avio_flush(o.io);
  if (o.io->error < 0) return WriteErrorText(o.stream, o.io->error);
  if (fsync(o.stream.fd) != 0) return std::strerror(errno);
  const int fd = o.stream.fd;
  o.stream.fd = -1;
  if (close(fd) != 0) return std::strerror(errno);
  return {};
}

// A movie read through a descriptor of our own: opened without following a link, and only
// when it is this user's file.
struct MovieInput {
  FdStream stream;
  AVIOContext* io = nullptr;
  ~MovieInput() {
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (stream.fd >= 0) close(stream.fd);
  }
};

std::string RepairMovie(const std::string& path, bool* removed) {
  *removed = false;
  MovieInput source;
  // Blocking: a movie on a slow device (or a FIFO) is waited for on the repair's own thread.
  source.stream.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (source.stream.fd < 0 && errno == ENOENT) {
    *removed = true;  // killed before the movie was made
    return {};
  }
  if (source.stream.fd < 0) {
    return "cannot read " + path + ": " + (errno == ELOOP ? "it is a symbolic link, which is not followed"
                                                          : std::string(std::strerror(errno)));
  }
  struct stat info {};
  if (fstat(source.stream.fd, &info) != 0 || info.st_uid != getuid()) {
    return "cannot read " + path + ": it belongs to another user";
  }
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return "out of memory";
  source.io = avio_alloc_context(buffer, kIoBufferBytes, 0, &source.stream, ReadFromFd, nullptr,
                                 S_ISREG(info.st_mode) ? SeekFd : nullptr);
  if (source.io == nullptr) {
    av_free(buffer);
    return "out of memory";
  }
  AVFormatContext* raw_input = avformat_alloc_context();
  if (raw_input == nullptr) return "out of memory";
  raw_input->pb = source.io;
  raw_input->flags |= AVFMT_FLAG_CUSTOM_IO;
  const int opened = avformat_open_input(&raw_input, nullptr, nullptr, nullptr);
  // Killed before the header was whole: nothing of the recording is in it.
  if (opened < 0 && S_ISREG(info.st_mode) && info.st_size < 4096 && unlink(path.c_str()) == 0) {
    *removed = true;
    return {};
  }
  if (opened < 0) return "cannot read " + path + ": " + AvErrorText(opened);
  InputPtr input(raw_input);
  if (avformat_find_stream_info(input.get(), nullptr) < 0 || input->nb_streams < 1 ||
      input->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    return path + " holds no video";
  }
  const AVDictionaryEntry* rate = av_dict_get(input->metadata, "KVR_FRAME_RATE", nullptr, 0);
  const std::string temporary = path + ".repair";
  std::string error;
  auto writer = MovieWriter::Create(temporary, *input->streams[0]->codecpar, rate ? rate->value : "0", &error);
  if (!writer) return error;
  PacketPtr packet(av_packet_alloc());
  if (!packet) return "out of memory";
  const AVRational in_base = input->streams[0]->time_base;
  int64_t last_dts = AV_NOPTS_VALUE;
  int64_t kept = 0;
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == 0) {
      av_packet_rescale_ts(packet.get(), in_base, {1, 1000});
      packet->pos = -1;
      // A packet cut short by the kill is left out; time never goes backwards.
      if (!(packet->flags & AV_PKT_FLAG_CORRUPT) && (last_dts == AV_NOPTS_VALUE || packet->dts > last_dts)) {
        last_dts = packet->dts;
        ++kept;
        error = writer->Write(packet.get());
      }
    }
    av_packet_unref(packet.get());
    if (!error.empty()) break;
  }
  if (error.empty()) error = writer->Finish();
  if (error.empty() && kept == 0) {
    // Not one frame reached the disk: no movie rather than one that cannot be played.
    unlink(temporary.c_str());
    if (unlink(path.c_str()) != 0) return "cannot remove " + path + ": " + std::strerror(errno);
    *removed = true;
    return {};
  }
  if (error.empty() && rename(temporary.c_str(), path.c_str()) != 0) error = std::strerror(errno);
  if (!error.empty()) {
    unlink(temporary.c_str());
    return "cannot repair " + path + ": " + error;
  }
  return {};
}

}  // namespace kvrec
