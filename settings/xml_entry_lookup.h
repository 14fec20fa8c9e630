// Lookups in the tree's name-ordered lists of entries, shared by the files that make up the tree.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace xmlsettings::entry_lookup {

// The entry at `index` in name order, or end() when out of range.
template <class Map>
auto EntryAt(Map& map, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= map.size()) return map.end();
  return std::next(map.begin(), index);
}

template <class Map>
int CountOf(const Map& map) {
  return static_cast<int>(map.size());
}

// The first entry of a sorted array whose name is not below `name`.
template <class Array>
auto LowerBound(Array& array, std::u16string_view name) {
  return std::lower_bound(array.begin(), array.end(), name,
                          [](const auto& entry, std::u16string_view n) { return entry->Name() < n; });
}

// The entry of exactly that name, or null.
template <class Array>
auto* FindIn(Array& array, std::u16string_view name) {
  auto it = LowerBound(array, name);
  return it != array.end() && (*it)->Name() == name ? it->get() : nullptr;
}

}  // namespace xmlsettings::entry_lookup
