// Writing a file whose name someone else may have taken first (a folder the user names, where
// another account may have planted a link, a FIFO or a device under the expected name).
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Writes `bytes` as the whole content of the file at `path`, creating it (0666 less the
// umask) when it is missing and otherwise writing into it in place, so an existing file keeps
// its owner and permissions and one its owner made read-only is not replaced. The name itself
// is never followed as a symbolic link (ELOOP, nothing written anywhere), the open never
// blocks, and only a regular file is written: EISDIR for a folder, EINVAL for a FIFO, device
// or socket (left untouched, not even truncated).
std::error_code WriteRegularFileNoFollow(const std::string& path, std::string_view bytes);

}  // namespace platform
