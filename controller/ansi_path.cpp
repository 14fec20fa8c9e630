/*
 * Converts paths between the ANSI code page and UTF-8 by way of wide text, and hands the input
 * back unchanged when the code page conversion yields nothing.
 */
#include "controller/ansi_path.h"

#include "platform/code_page.h"
#include "settings/text_helpers.h"

namespace kvcmd {

std::string ToPlatformPath(const std::string& ansi) {
  if (auto wide = platform::AnsiCodePageToWide(ansi)) return xmlsettings::WideToUtf8(*wide);
  return ansi;
}

std::string FromPlatformPath(const std::string& utf8) {
  if (auto ansi = platform::WideToAnsiCodePage(xmlsettings::Utf8ToWide(utf8))) return *ansi;
  return utf8;
}

// An absent path stays absent, so callers can still tell it from an empty one.
std::optional<std::string> FromPlatformPath(const std::optional<std::string>& utf8) {
  if (!utf8) return std::nullopt;
  return FromPlatformPath(*utf8);
}

}  // namespace kvcmd
