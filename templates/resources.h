// Data files compiled into the program, found by type and name the way a program looks up the
// resources of its own executable.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kvcmd {

// One embedded file; the build generates the table from the templates in this folder.
struct EmbeddedResource {
  const char* type;
  const char* name;
  const unsigned char* data;
  std::size_t size;
};

// The bytes of the resource of that type and name (exact match), or nullopt when there is none.
std::optional<std::string_view> FindResource(std::string_view type, std::string_view name);

}  // namespace kvcmd
