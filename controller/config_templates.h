// The four configuration templates that KVCmd carries, and writing them out for the user.
#pragma once

#include <string>

namespace kvcmd {

// Writes the recorder, AVI, Flash and WMV templates into `folder`, printing an Info line for the
// folder and for each file. A folder that does not exist gives one Error line and no files; each
// file that cannot be written gives its own Error line and the others are still written.
void ExportConfigs(const std::string& folder);

// Writes the embedded template `resource_name` to `path`, replacing an existing file. False,
// after the Error line " Can't save resource.", when the template is missing or the file cannot
// be written.
bool SaveResourceToFile(const std::string& resource_name, const std::string& path);

}  // namespace kvcmd
