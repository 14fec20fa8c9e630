// ToFullPath: the system's full path of a name in the code page the controller holds it in.
#include "controller/ansi_path.h"
#include "controller/kvcmd_options.h"
#include "platform/files.h"

namespace kvcmd {

std::string ToFullPath(const std::string& name) {
  return FromPlatformPath(platform::FullPath(ToPlatformPath(name)));
}

}  // namespace kvcmd
