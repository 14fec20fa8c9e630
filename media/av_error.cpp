/*
 * Copies libav's message for a code into a string; unknown codes get its generic text.
 */
#include "media/av_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace media {

std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace media
