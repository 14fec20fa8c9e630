/*
 * Splits a path into folder, base name and extension, counts up the base's trailing digits, and
 * repeats this until a candidate is free.
 */
#include "controller/unique_file_name.h"

#include "controller/ansi_path.h"
#include "platform/files.h"

namespace kvcmd {

std::string NextNumberedName(const std::string& path) {
  size_t separator = path.find_last_of("/\\");
  size_t name_start = separator == std::string::npos ? 0 : separator + 1;
  size_t dot = path.rfind('.');
  // A dot before the name belongs to a folder: in "a.b/Movie" the name starts at 4 and the dot is
  // at 1, so the extension is empty.
  size_t extension_start = (dot == std::string::npos || dot < name_start) ? path.size() : dot;

  std::string base = path.substr(name_start, extension_start - name_start);
  // Count the trailing number up; a run of nines rolls over to zeros and gains a leading "1".
  size_t i = base.size();
  bool carry = true;
  while (i > 0 && carry && base[i - 1] >= '0' && base[i - 1] <= '9') {
    if (base[i - 1] == '9') {
      base[i - 1] = '0';
    } else {
      ++base[i - 1];
      carry = false;
    }
    --i;
  }
  // Carry survives when no digit absorbed the increment: "Movie" gets its "1" at the end, while
  // "Take99" has become "Take00" and gets it at 4, giving "Take100".
  if (carry) base.insert(i, 1, '1');
  return path.substr(0, name_start) + base + path.substr(extension_start);
}

std::string MakeUniqueFileName(const std::string& path) {
  std::string candidate = path;
  while (platform::PathExists(ToPlatformPath(candidate))) candidate = NextNumberedName(candidate);
  return candidate;
}

}  // namespace kvcmd
