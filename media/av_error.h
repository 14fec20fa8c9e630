// libav's text for one of its error codes ("Invalid data found when processing input").
#pragma once

#include <string>

namespace media {

std::string AvErrorText(int code);

}  // namespace media
