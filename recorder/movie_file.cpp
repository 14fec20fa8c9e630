/*
 * Writes the recording into a Matroska file and rebuilds one that was cut off. Create opens the
 * file and writes the header, Write and WriteSound convert time stamps and pass packets to
 * Output::Put, and Finish adds the trailer and forces everything to disk. RepairMovie reads the
 * usable packets of a damaged movie and sends them through the same writer into a second file,
 * which then replaces the first. Streams have fixed places: pictures are 0, sound, if present, is
 * 1.
 */
#include "recorder/movie_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "media/av_error.h"
#include "media/descriptor_io.h"
#include "media/movie_format.h"
#include "recorder/own_file.h"

namespace kvrec {
namespace {

using media::AvErrorText;
using media::DescriptorIo;

// The errno of the failed write comes first, since it names the real cause, such as a full disk,
// where the library's code may be general.
std::string WriteErrorText(const DescriptorIo& file, int code) {
  if (file.write_errno() != 0) return std::strerror(file.write_errno());
  return AvErrorText(code);
}

}  // namespace

struct MovieWriter::Output {
  std::unique_ptr<DescriptorIo> file;
  media::OutputFormatPtr format;
  bool finished = false;
  // With two tracks the muxer interleaves them by time; a movie of pictures alone writes each
  // packet at once, as it always has.
  bool interleaved = false;

  // The muxer can report success while its buffered output has failed, so the I/O context's own
  // error is checked too. The interleaved call takes over the packet's reference and leaves the
  // packet blank, so callers must not read it afterwards.
  std::string Put(AVPacket* packet) {
    const int written = interleaved ? av_interleaved_write_frame(format.get(), packet) : av_write_frame(format.get(), packet);
    if (written < 0) return WriteErrorText(*file, written);
    if (file->io()->error < 0) return WriteErrorText(*file, file->io()->error);
    return {};
  }

  ~Output() {
    format.reset();  // writes through the file until it is closed
    file.reset();
  }
};

MovieWriter::~MovieWriter() = default;

bool MovieWriter::HasSound() const { return out_->format->nb_streams > 1; }

// This is the write position, which includes bytes still in the I/O buffer.
int64_t MovieWriter::Size() const { return avio_tell(out_->file->io()); }

int MovieWriter::LastErrno() const { return out_->file->write_errno(); }

// Returns a writer only after the header was flushed without error, so an unwritable disk shows up
// before recording begins. A null `sound` makes a movie with one track.
std::unique_ptr<MovieWriter> MovieWriter::Create(const std::string& path, const AVCodecParameters& video,
                                                 const AVCodecParameters* sound, const std::string& frame_rate_text,
                                                 std::string* error) {
  std::unique_ptr<MovieWriter> writer(new MovieWriter());
  writer->out_ = std::make_unique<Output>();
  Output& o = *writer->out_;
  // Private in a folder others share; else as the user's umask allows.
  const OwnFile file = OpenOwnFile(path, Existing::kTruncate, 0666, true);
  if (file.fd < 0) {
    *error = "cannot create the movie " + path + ": " + file.error;
    return nullptr;
  }
  o.file = std::make_unique<DescriptorIo>(file.fd, DescriptorIo::Mode::kWrite);
  auto fail = [&](const std::string& why) -> std::unique_ptr<MovieWriter> {
    *error = "cannot write the movie " + path + ": " + why;
    unlink(path.c_str());  // nothing half-made stays behind
    return nullptr;
  };
  AVIOContext* io = o.file->io();
  if (io == nullptr) return fail("out of memory");
  AVFormatContext* format = nullptr;
  if (avformat_alloc_output_context2(&format, nullptr, media::kMovieContainer, nullptr) < 0 || format == nullptr) {
    return fail("the Matroska writer is not available");
  }
  o.format.reset(format);
  format->pb = io;
  // Custom I/O keeps libavformat from closing `pb` itself. Flushing after each packet leaves
  // little in memory to lose when the process is killed.
  format->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_FLUSH_PACKETS;
  AVStream* stream = avformat_new_stream(format, nullptr);
  if (stream == nullptr) return fail("out of memory");
  if (avcodec_parameters_copy(stream->codecpar, &video) < 0) return fail("out of memory");
  // Zero lets the muxer choose the tag; one carried over from another container could be refused.
  stream->codecpar->codec_tag = 0;
  // Only a request: writing the header may change it, which is why the write methods rescale to
  // the stream's own time base.
  stream->time_base = media::kMovieTimeBase;
  if (sound != nullptr) {
    AVStream* sound_stream = avformat_new_stream(format, nullptr);
    if (sound_stream == nullptr || avcodec_parameters_copy(sound_stream->codecpar, sound) < 0) {
      return fail("out of memory");
    }
    sound_stream->codecpar->codec_tag = 0;
    sound_stream->time_base = media::kMovieTimeBase;
    o.interleaved = true;
  }
  media::SetMovieTags(format, std::to_string(media::MovieFormatVersion(sound != nullptr)), frame_rate_text);
  AVDictionary* options = media::MovieMuxerOptions();
  const int written = avformat_write_header(format, &options);
  // The header call leaves the options it did not use in the dictionary, so it is freed on success
  // and failure alike.
  av_dict_free(&options);
  if (written < 0) return fail(WriteErrorText(*o.file, written));
  avio_flush(io);
  if (io->error < 0) return fail(WriteErrorText(*o.file, io->error));
  return writer;
}

// Expects time stamps in kMovieTimeBase and changes the packet in place.
std::string MovieWriter::Write(AVPacket* packet) {
  Output& o = *out_;
  AVStream* stream = o.format->streams[0];
  packet->stream_index = 0;
  av_packet_rescale_ts(packet, media::kMovieTimeBase, stream->time_base);
  return o.Put(packet);
}

// Needs a movie created with sound, because stream 1 does not exist otherwise. For example, a time
// stamp of 96000 in 1/48000 becomes 2000 in a stream that counts milliseconds.
std::string MovieWriter::WriteSound(AVPacket* packet, AVRational time_base) {
  Output& o = *out_;
  AVStream* stream = o.format->streams[1];
  packet->stream_index = 1;
  av_packet_rescale_ts(packet, time_base, stream->time_base);
  return o.Put(packet);
}

std::string MovieWriter::Finish() {
  Output& o = *out_;
  if (o.finished) return {};
  // Set before the trailer is tried, so it is never written twice; a later call returns empty
  // whatever the first one returned.
  o.finished = true;
  // Writes what the interleaving still holds, then the index.
  const int written = av_write_trailer(o.format.get());
  if (written < 0) return WriteErrorText(*o.file, written);
  AVIOContext* io = o.file->io();
  // The order matters: fsync covers only what the kernel already has, so the buffer is flushed
  // first. Closing here, not in a destructor, lets a late write error be reported.
  avio_flush(io);
  if (io->error < 0) return WriteErrorText(*o.file, io->error);
  if (fsync(o.file->fd()) != 0) return std::strerror(errno);
  if (close(o.file->ReleaseFd()) != 0) return std::strerror(errno);
  return {};
}

// An empty result with `*removed` false means `path` now holds the repaired movie; with true, no
// movie is left there. The original is only read until the final rename or removal.
std::string RepairMovie(const std::string& path, bool* removed) {
  *removed = false;
  // Blocking: a movie on a slow device (or a FIFO) is waited for on the repair's own thread.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    *removed = true;  // killed before the movie was made
    return {};
  }
  if (fd < 0) {
    return "cannot read " + path + ": " + (errno == ELOOP ? "it is a symbolic link, which is not followed"
                                                          : std::string(std::strerror(errno)));
  }
  struct stat info {};
  const bool readable = fstat(fd, &info) == 0 && info.st_uid == getuid();
  // A movie read through a descriptor of our own: opened without following a link, and only
  // when it is this user's file.
  const DescriptorIo source(fd, DescriptorIo::Mode::kRead,
                            S_ISREG(info.st_mode) ? DescriptorIo::Seeking::kYes : DescriptorIo::Seeking::kNo);
  if (!readable) return "cannot read " + path + ": it belongs to another user";
  if (source.io() == nullptr) return "out of memory";
  AVFormatContext* raw_input = avformat_alloc_context();
  if (raw_input == nullptr) return "out of memory";
  raw_input->pb = source.io();
  raw_input->flags |= AVFMT_FLAG_CUSTOM_IO;
  // On failure this call frees the context itself, so an owner takes it only after success.
  const int opened = avformat_open_input(&raw_input, nullptr, nullptr, nullptr);
  // Killed before the header was whole: nothing of the recording is in it.
  if (opened < 0 && S_ISREG(info.st_mode) && info.st_size < 4096 && unlink(path.c_str()) == 0) {
    *removed = true;
    return {};
  }
  // A larger file that cannot be opened stays in place and is reported, since it may still hold a
  // recording.
  if (opened < 0) return "cannot read " + path + ": " + AvErrorText(opened);
  // Declared after `source`, so it is destroyed first and never outlives the I/O it reads through.
  media::InputFormatPtr input(raw_input);
  if (avformat_find_stream_info(input.get(), nullptr) < 0 || input->nb_streams < 1 ||
      input->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    return path + " holds no video";
  }
  const AVDictionaryEntry* rate = av_dict_get(input->metadata, media::kFrameRateTag, nullptr, 0);
  // The sound track of a version 2 movie, kept beside the pictures.
  int sound_index = -1;
  for (unsigned i = 1; i < input->nb_streams; ++i) {
    if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      sound_index = static_cast<int>(i);
      break;
    }
  }
  // Being in the same folder, the new file can replace the old one by a rename. A leftover from an
  // interrupted repair is truncated by Create.
  const std::string temporary = path + ".repair";
  std::string error;
  auto writer = MovieWriter::Create(temporary, *input->streams[0]->codecpar,
                                    sound_index < 0 ? nullptr : input->streams[sound_index]->codecpar,
                                    rate ? rate->value : "0", &error);
  if (!writer) return error;
  media::PacketPtr packet(av_packet_alloc());
  if (!packet) return "out of memory";
  const AVRational in_base = input->streams[0]->time_base;
  int64_t last_dts = AV_NOPTS_VALUE;
  int64_t last_sound_dts = AV_NOPTS_VALUE;
  int64_t kept = 0;
  // Any negative result ends the loop, a read error as well as the end of the file, so what came
  // before a damaged tail is kept.
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    // A packet cut short by the kill is left out; time never goes backwards.
    const bool whole = !(packet->flags & AV_PKT_FLAG_CORRUPT);
    if (packet->stream_index == 0) {
      av_packet_rescale_ts(packet.get(), in_base, media::kMovieTimeBase);
      // The byte position in the old file has no meaning in the new one.
      packet->pos = -1;
      // Compared after rescaling, so packets that round to the same tick count as duplicates: 40,
      // 80, 80, 120 keeps 40, 80 and 120.
      if (whole && (last_dts == AV_NOPTS_VALUE || packet->dts > last_dts)) {
        last_dts = packet->dts;
        ++kept;
        error = writer->Write(packet.get());
      }
    } else if (packet->stream_index == sound_index) {
      packet->pos = -1;
      // Sound is compared in its own time base and does not add to `kept`, so a movie with sound
      // but no pictures counts as empty.
      if (whole && packet->size > 0 && (last_sound_dts == AV_NOPTS_VALUE || packet->dts > last_sound_dts)) {
        last_sound_dts = packet->dts;
        error = writer->WriteSound(packet.get(), input->streams[sound_index]->time_base);
      }
    }
    // Needed for skipped packets and for those the muxer did not take over; harmless on a blank
    // one.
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
  // Finish has already synced and closed the new file, so the name passes from the old movie to a
  // complete one in a single step.
  if (error.empty() && rename(temporary.c_str(), path.c_str()) != 0) error = std::strerror(errno);
  if (!error.empty()) {
    // Only the new file is removed; the damaged original remains for another attempt.
    unlink(temporary.c_str());
    return "cannot repair " + path + ": " + error;
  }
  return {};
}

}  // namespace kvrec
