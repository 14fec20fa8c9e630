// The controller holds its texts, paths among them, in the system's ANSI code page; the platform
// layer takes and gives paths in UTF-8. Where the code page is UTF-8 both are the text unchanged.
#pragma once

#include <optional>
#include <string>

namespace kvcmd {

std::string ToPlatformPath(const std::string& ansi);
std::string FromPlatformPath(const std::string& utf8);
std::optional<std::string> FromPlatformPath(const std::optional<std::string>& utf8);

}  // namespace kvcmd
