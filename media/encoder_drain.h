// Taking an encoder's finished packets: after each frame sent, and once more after the end.
#pragma once

#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace media {

// Receives every packet `encoder` has ready into `packet` and hands each to `take`, which
// returns false to stop; the packet is unreferenced after each. 0 when the encoder wants more
// input, is drained, or `take` stopped; a negative libav code when the encoder failed.
int DrainEncoder(AVCodecContext* encoder, AVPacket* packet, const std::function<bool(AVPacket*)>& take);

}  // namespace media
