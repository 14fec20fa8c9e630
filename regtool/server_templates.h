// The two texts the tool starts from: the logging server's default file and one client record.
#pragma once

#include <string>
#include <string_view>

namespace regtool {

// The whole configuration file used when none exists yet: the server's settings with an empty
// "Clients" key.
extern const std::string_view kDefaultServerDocument;

// One client record for an application: the record template with every "__APPNAME__" replaced
// by the XML-escaped `app_name`, and then every "__APPPATH__" in the result by the escaped
// `app_path` (so a name that contains "__APPPATH__" receives the path there too).
std::string FillRecordTemplate(std::string_view app_name, std::string_view app_path);

}  // namespace regtool
