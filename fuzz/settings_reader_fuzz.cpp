// Fuzzes the settings-file reader: any bytes are parsed; an accepted document is walked, turning
// every value back into text as the store's callers and its writer do, and merged into a tree
// twice (the second merge replaces what the first made).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "settings/xml_reader.h"
#include "settings/xml_tree.h"

namespace {

using namespace xmlsettings;

void Walk(const TXMLKey& key) {
  for (const auto& [name, value] : key.Values()) {
    (void)value->GetAsString();
    (void)value->GetAsText();
    (void)value->GetPath();
    (void)value->GetRawBytes();
    const TXMLMetadata& block = value->GetMetadata();
    for (int i = 0; i < block.GetMetaAttributeCount(); ++i) (void)block.GetMetaAttributeText(i);
  }
  for (const auto& [name, sub] : key.Keys()) Walk(*sub);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<ParsedSettingsFile> parsed = ParseSettingsXml(bytes);
  if (!parsed) return 0;
  Walk(*parsed->configuration);
  // Merged into a tree that already holds what the same file gives: every entry is replaced.
  TXMLKey root{std::u16string(kRootKeyName)};
  std::optional<ParsedSettingsFile> again = ParseSettingsXml(bytes);
  if (!again) __builtin_trap();  // the same bytes must parse the same way
  root.MoveEntriesFrom(*again->configuration);
  root.MoveEntriesFrom(*parsed->configuration);
  Walk(root);
  return 0;
}
