// Muxing: one output container (AVI, ASF, SWF) holding the encoded video, written through an
// OutputFile.
#pragma once

#include "media/av_owners.h"
#include "player/output_file.h"
#include "player/status.h"

namespace player {

class ContainerWriter {
 public:
  // Creates the container `muxer` on `file`; the file must outlive the writer.
  Status Open(const char* muxer, OutputFile* file);
  // Whether the container wants codec headers apart from the packets.
  bool wants_global_header() const;
  // Adds the video stream described by the opened encoder, with `codec_tag` (0: the
  // container's choice), and the sound stream of `sound` when it is not null, and writes the
  // header.
  Status Start(const AVCodecContext* encoder, uint32_t codec_tag, const AVCodecContext* sound);
  // Writes one packet of the picture or of the sound, its times in `time_base`.
  Status Write(AVPacket* packet, AVRational time_base, bool is_sound = false);
  // Writes the trailer (index, sizes) and flushes.
  Status Finish();

 private:
  Status IoFailure(const std::string& what, int error) const;

  OutputFile* file_ = nullptr;
  media::OutputFormatPtr format_;
  AVStream* stream_ = nullptr;
  AVStream* sound_stream_ = nullptr;
};

}  // namespace player
