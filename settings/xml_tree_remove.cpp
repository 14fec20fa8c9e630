// Removing entries from a key: the entry is unlinked from its key's name list; how its memory
// goes back is the tree's business.
#include "settings/xml_entry_lookup.h"
#include "settings/xml_tree.h"

namespace xmlsettings {
namespace {

// Erases the entry of exactly `name` from a name-ordered list; false when there is none.
template <class List>
bool EraseByName(List& list, std::u16string_view name) {
  auto it = entry_lookup::LowerBound(list, name);
  if (it == list.end() || (*it)->Name() != name) return false;
  list.erase(it);
  return true;
}

}  // namespace

bool TXMLKey::RemoveKey(std::u16string_view name) { return EraseByName(Keys_, name); }

bool TXMLKey::RemoveValue(std::u16string_view name) { return EraseByName(Values_, name); }

}  // namespace xmlsettings
