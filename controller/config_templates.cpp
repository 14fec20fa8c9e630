#include "controller/config_templates.h"

#include <optional>
#include <string_view>

#include "controller/ansi_path.h"
#include "controller/console_output.h"
#include "platform/files.h"
#include "templates/resources.h"

namespace kvcmd {
namespace {

struct Template {
  const char* resource_name;
  const char* file_name;
};

// In the order they are written.
constexpr Template kTemplates[] = {
    {"KV_RECORDER_CONFIG", "KVCmd Recorder.xml"},
    {"EXPORT_AVI_CONFIG", "KVCmd ExportAVI.xml"},
    {"EXPORT_FLASH_CONFIG", "KVCmd ExportFlash.xml"},
    {"EXPORT_WMV_CONFIG", "KVCmd ExportWMV.xml"},
};

// A plain replacing write: an existing file the user made read-only is not replaced. The
// folder may be one that other accounts write, so a link, FIFO or device planted at a
// template's name is refused, never written through or waited on.
bool WriteBytes(const std::string& path, std::string_view bytes) {
  return !platform::WriteRegularFileNoFollow(ToPlatformPath(path), bytes);
}

}  // namespace

bool SaveResourceToFile(const std::string& resource_name, const std::string& path) {
  std::optional<std::string_view> bytes = FindResource("BIG_FILE", resource_name);
  if (!bytes || !WriteBytes(path, *bytes)) {
    PrintError(" Can't save resource.");
    return false;
  }
  return true;
}

void ExportConfigs(const std::string& folder) {
  const std::string prefix = platform::JoinPath(folder, "");
  if (!platform::IsDirectory(ToPlatformPath(prefix))) {
    PrintError("Directory: \"" + folder + "\" was not found");
    return;
  }
  PrintInfo("Save configuration files to: " + folder);
  for (const Template& entry : kTemplates) {
    PrintInfo(std::string("Save \"") + entry.file_name + "\" file.");
    SaveResourceToFile(entry.resource_name, prefix + entry.file_name);
  }
}

}  // namespace kvcmd
