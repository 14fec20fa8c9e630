// A picture that repeats the one before it, in Microsoft Video 1. Its encoder weighs every 4x4
// block of a picture against the block it reconstructed last time, and against the block
// coded afresh as one, two or eight colours. For the same picture again, coding afresh finds
// what it found last time (its searches use no chance for so few colours) and costs the
// mode's price on top, so keeping the block wins: outside a key frame the encoder writes skip
// codes for every block and changes nothing it keeps. The same packet is made here without
// the search, which costs it about as much as any other picture.
#pragma once

#include <cstdint>

#include "media/av_owners.h"
#include "player/status.h"

namespace player {

// Fills `packet` with the frame of skip codes for a `width` x `height` picture (multiples of
// 4): runs of at most 1023 blocks, then the end code.
Status SkipFrame(int width, int height, AVPacket* packet);

}  // namespace player
