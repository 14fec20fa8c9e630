/*
 * Muxes encoded packets of one stream, and optionally a second one for sound, into an OutputFile
 * through libavformat. The calls follow a fixed order: Open creates the muxer and ties it to the
 * file's I/O context, Start adds the streams and writes the header, Write takes the packets, and
 * Finish writes the trailer and flushes. Failures of the muxer's writes go through IoFailure,
 * which prefers the file's own error.
 */
#include "player/container_writer.h"

#include <cstring>

#include "media/av_error.h"

namespace player {

Status ContainerWriter::IoFailure(const std::string& what, int error) const {
  // A failed write says more than libav's code for it (a full disk, a file too large).
  if (file_->write_error() != 0) {
    return Fail(what + " \"" + file_->temp_path() + "\" failed: " + std::strerror(file_->write_error()));
  }
  return Fail(what + " \"" + file_->temp_path() + "\" failed: " + media::AvErrorText(error));
}

Status ContainerWriter::Open(const char* muxer, OutputFile* file) {
  // Only the pointer is kept, so the file must outlive the calls that write or report through it.
  file_ = file;
  AVFormatContext* raw = nullptr;
  int error = avformat_alloc_output_context2(&raw, nullptr, muxer, nullptr);
  if (error < 0 || raw == nullptr) {
    return Fail(std::string("the ") + muxer + " container is not available: " + media::AvErrorText(error));
  }
  format_.reset(raw);
  raw->pb = file->io();
  // Marks the I/O context as supplied from outside, so libavformat does not close it.
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  return {};
}

// Needs Open first, and matters before the encoder is opened, because the encoder's global header
// flag has to be set by then.
bool ContainerWriter::wants_global_header() const {
  return (format_->oformat->flags & AVFMT_GLOBALHEADER) != 0;
}

Status ContainerWriter::Start(const AVCodecContext* encoder, uint32_t codec_tag,
                              const AVCodecContext* sound) {
  stream_ = avformat_new_stream(format_.get(), nullptr);
  if (stream_ == nullptr) return Fail("out of memory");
  int error = avcodec_parameters_from_context(stream_->codecpar, encoder);
  if (error < 0) return Fail("the stream cannot be described: " + media::AvErrorText(error));
  stream_->codecpar->codec_tag = codec_tag;
  // Only a wish: writing the header may replace it with a time base of the muxer's own, which is
  // why Write rescales to the stream's value.
  stream_->time_base = encoder->time_base;
  stream_->avg_frame_rate = encoder->framerate;
  if (sound != nullptr) {
    sound_stream_ = avformat_new_stream(format_.get(), nullptr);
    if (sound_stream_ == nullptr) return Fail("out of memory");
    error = avcodec_parameters_from_context(sound_stream_->codecpar, sound);
    if (error < 0) return Fail("the sound stream cannot be described: " + media::AvErrorText(error));
    sound_stream_->time_base = sound->time_base;
  }
  error = avformat_write_header(format_.get(), nullptr);
  if (error < 0) return IoFailure("writing the header of", error);
  return {};
}

Status ContainerWriter::Write(AVPacket* packet, AVRational time_base, bool is_sound) {
  AVStream* stream = is_sound ? sound_stream_ : stream_;
  // Changes the packet's times in place: pts 3 in 1/25 becomes 120 in a stream of 1/1000.
  av_packet_rescale_ts(packet, time_base, stream->time_base);
  packet->stream_index = stream->index;
  int error = av_interleaved_write_frame(format_.get(), packet);
  if (error < 0) return IoFailure("writing", error);
  return {};
}

Status ContainerWriter::Finish() {
  int error = av_write_trailer(format_.get());
  if (error < 0) return IoFailure("finishing", error);
  avio_flush(file_->io());
  // Buffered bytes may reach the file only at the flush, so a full disk can show up here after the
  // trailer call has succeeded.
  if (file_->write_error() != 0 || file_->io()->error < 0) {
    return IoFailure("writing", file_->io()->error);
  }
  return {};
}

}  // namespace player
