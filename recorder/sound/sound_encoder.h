// The encoder of the movie's sound track: FLAC, 48 kHz stereo, 16 bits, time stamps in frames
// (time base 1/48000). Lossless, so the exports re-encode the sound as it was heard and not a
// lossy copy of it; silence, the common case, costs almost nothing. One thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/av_owners.h"
#include "recorder/sound/sound_block.h"

namespace kvrec {

class SoundEncoder {
 public:
  // Receives each finished packet (times in 1/48000 s); returns an error text to stop, or empty.
  using Sink = std::function<std::string(AVPacket*)>;

  // Null with `*error` set when the codec is missing or refuses the settings.
  static std::unique_ptr<SoundEncoder> Open(std::string* error);

  // Encodes the next stretch of the track. The track starts at the first block's position;
  // later blocks follow on (a gap is encoded as silence, sound before the end of the last block
  // is left out). Whole codec frames are encoded; the rest waits for more sound or Flush.
  std::string Encode(const SoundBlock& block, const Sink& sink);
  // Encodes what waits and drains the encoder at the end of the recording.
  std::string Flush(const Sink& sink);

  // The codec's settings and header (extradata) for the movie's sound stream.
  const AVCodecContext* Context() const { return context_.get(); }

 private:
  explicit SoundEncoder(media::CodecContextPtr context);
  std::string SendFrames(int64_t count, const Sink& sink);
  std::string Drain(const Sink& sink);

  media::CodecContextPtr context_;
  media::FramePtr frame_;
  media::PacketPtr packet_;
  bool started_ = false;
  int64_t next_position_ = 0;   // position of the frame after the last one taken in
  int64_t pending_position_ = 0;  // position of pending_.front()
  std::vector<int16_t> pending_;  // interleaved, waiting for a whole codec frame
};

}  // namespace kvrec
