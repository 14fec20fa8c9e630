// The packet the export writes for a repeated picture in Microsoft Video 1 is the packet the
// encoder itself writes for it, outside a key frame: on noise (where no block is kept
// because it is close enough, so every block's choice is weighed), after a key frame and after
// a frame that kept some blocks and changed others, at sizes whose block count is below, at
// and above the longest run of one skip code.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "media/av_owners.h"
#include "player/repeated_frame.h"

namespace {

struct Size {
  int width;
  int height;
};

// A picture of noise, or of noise with its top half changed by `seed`.
void Paint(AVFrame* picture, unsigned seed, bool top_half_only) {
  std::mt19937 noise(seed);
  const int rows = top_half_only ? picture->height / 2 : picture->height;
  for (int y = 0; y < rows; ++y) {
    auto* row = reinterpret_cast<uint16_t*>(picture->data[0] + static_cast<std::ptrdiff_t>(y) * picture->linesize[0]);
    for (int x = 0; x < picture->width; ++x) row[x] = static_cast<uint16_t>(noise() & 0x7FFF);
  }
}

std::string Encode(AVCodecContext* encoder, AVFrame* picture, int64_t pts) {
  picture->pts = pts;
  EXPECT_EQ(avcodec_send_frame(encoder, picture), 0);
  media::PacketPtr packet(av_packet_alloc());
  EXPECT_EQ(avcodec_receive_packet(encoder, packet.get()), 0);
  return std::string(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
}

TEST(RepeatedFrameTest, SkipFrameIsWhatTheEncoderWritesForTheSamePictureAgain) {
  const Size sizes[] = {{64, 64}, {132, 124}, {320, 240}};  // 256, 1023 and 4800 blocks
  for (const Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MSVIDEO1);
    ASSERT_NE(codec, nullptr);
    media::CodecContextPtr encoder(avcodec_alloc_context3(codec));
    encoder->width = size.width;
    encoder->height = size.height;
    encoder->pix_fmt = AV_PIX_FMT_RGB555;
    encoder->time_base = {1, 10};
    encoder->keyint_min = 1000;  // no key frame but the first
    ASSERT_EQ(avcodec_open2(encoder.get(), codec, nullptr), 0);
    media::FramePtr picture(av_frame_alloc());
    picture->format = AV_PIX_FMT_RGB555;
    picture->width = size.width;
    picture->height = size.height;
    ASSERT_EQ(av_frame_get_buffer(picture.get(), 0), 0);

    media::PacketPtr skip(av_packet_alloc());
    ASSERT_TRUE(player::SkipFrame(size.width, size.height, skip.get()).ok());
    const std::string expected(reinterpret_cast<const char*>(skip->data), static_cast<std::size_t>(skip->size));

    Paint(picture.get(), 1, false);
    Encode(encoder.get(), picture.get(), 0);  // the key frame
    EXPECT_EQ(Encode(encoder.get(), picture.get(), 1), expected) << "after the key frame";
    Paint(picture.get(), 2, true);
    const std::string changed = Encode(encoder.get(), picture.get(), 2);
    EXPECT_NE(changed, expected);
    EXPECT_EQ(Encode(encoder.get(), picture.get(), 3), expected) << "after a frame that changed half";
  }
}

}  // namespace
