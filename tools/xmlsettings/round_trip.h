// Whether a value that set is about to save comes back from the settings file as it was given.
// The file's layout folds white space and replaces characters XML cannot carry, so set refuses
// such a value rather than writing something other than what it was asked to.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings/xml_tree.h"

namespace xmlsettings_tool {

// The rule of the file that would change the value `value` stored under the key names `keys`
// (from the root down), or its name, as one phrase ("settings files store each run of ...");
// std::nullopt when the file gives both back unchanged.
std::optional<std::string> RoundTripProblem(const std::vector<std::u16string>& keys,
                                            const xmlsettings::TXMLValue& value);

}  // namespace xmlsettings_tool
