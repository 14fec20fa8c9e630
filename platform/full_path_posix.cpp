// POSIX implementation of FullPath in files.h: the text is folded, as the system's full-path
// call does on Windows.
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace platform {

std::string FullPath(const std::string& name) {
  std::string joined;
  if (!name.empty() && name.front() == '/') {
    joined = name;
  } else {
    std::string current = CurrentDirectory();
    // Unknown current folder: stay relative to it rather than fall back to the root.
    if (current.empty()) return name.empty() ? std::string("./") : name;
    joined = current + "/" + name;
  }

  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();  // ".." above the root stays at the root
      continue;
    }
    parts.push_back(part);
  }

  std::string full;
  for (std::string_view part : parts) {
    full += '/';
    full += part;
  }
  if (full.empty() || joined.back() == '/') full += '/';
  return full;
}

}  // namespace platform
