/*
 * Scans a generated table for the first entry whose type and name both match and returns a view of
 * its bytes without copying them.
 */
#include "templates/resources.h"

namespace kvcmd {

// Defined in the generated embedded_resources.cpp.
extern const EmbeddedResource kEmbeddedResources[];
// Bounds the scan, since the array's declaration carries no length.
extern const std::size_t kEmbeddedResourceCount;

std::optional<std::string_view> FindResource(std::string_view type, std::string_view name) {
  for (std::size_t i = 0; i < kEmbeddedResourceCount; ++i) {
    const EmbeddedResource& resource = kEmbeddedResources[i];
    if (type == resource.type && name == resource.name) {
      return std::string_view(reinterpret_cast<const char*>(resource.data), resource.size);
    }
  }
  return std::nullopt;
}

}  // namespace kvcmd
