/*
 * Passes the encoder's ready packets through one reused packet; needing input and being fully
 * drained both return 0, so callers cannot tell them apart.
 */
#include "media/encoder_drain.h"

namespace media {

int DrainEncoder(AVCodecContext* encoder, AVPacket* packet, const std::function<bool(AVPacket*)>& take) {
  for (;;) {
    const int got = avcodec_receive_packet(encoder, packet);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return 0;
    if (got < 0) return got;
    const bool more = take(packet);
    av_packet_unref(packet);
    if (!more) return 0;
  }
}

}  // namespace media
