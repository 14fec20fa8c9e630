// Muxing: one output container (AVI, ASF, SWF) holding the encoded video, written through an
// OutputFile.
#pragma once

#include "player/av_ptr.h"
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
  // container's choice), and writes the header.
  Status Start(const AVCodecContext* encoder, uint32_t codec_tag);
  // Writes one packet whose times are in `time_base`.
  Status Write(AVPacket* packet, AVRational time_base);
  // Writes the trailer (index, sizes) and flushes.
  Status Finish();

 private:
  Status IoFailure(const std::string& what, int error) const;

  OutputFile* file_ = nullptr;
  OutputFormatPtr format_;
  AVStream* stream_ = nullptr;
};

}  // namespace player
