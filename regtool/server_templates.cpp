/*
 * Supplies the XML text a registration starts from, which the caller then parses. A record is
 * filled in two passes over its template, name first and path second. Each argument is escaped
 * before it goes in, so markup characters in it stay text.
 */
#include "regtool/server_templates.h"

#include <utility>

#include "regtool/xml_text.h"

namespace regtool {
namespace {

// Written without whitespace between elements: the saved file gets the layout of the XML
// writer, not of these literals.
constexpr std::string_view kRecordTemplate =
    "<Key Name=\"__APPNAME__\">"
    "<Value Name=\"Application Path\" Type=\"String\"><Contents>__APPPATH__</Contents></Value>"
    "<Value Name=\"Autostart Vantrel Server\" Type=\"Boolean\"><Contents>true</Contents></Value>"
    "<Value Name=\"Enable EMail Report\" Type=\"Boolean\"><Contents>false</Contents></Value>"
    "<Value Name=\"Enable Logging\" Type=\"Boolean\"><Contents>true</Contents></Value>"
    "<Value Name=\"Send Report Per Module\" Type=\"Boolean\"><Contents>false</Contents></Value>"
    "<Value Name=\"Session Per Module\" Type=\"Boolean\"><Contents>false</Contents></Value>"
    "<Value Name=\"Session Per Thread\" Type=\"Boolean\"><Contents>true</Contents></Value>"
    "</Key>";

// Replaces each occurrence of `placeholder`, scanning on after each inserted text.
std::string ReplaceAll(std::string text, std::string_view placeholder, std::string_view with) {
  // Stepping past the inserted text keeps the loop finite when that text holds the placeholder
  // itself: a path of "__APPPATH__" goes in once and is not searched again.
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + with.size())) {
    text.replace(at, placeholder.size(), with);
  }
  return text;
}

}  // namespace

// UpdateServerDocument looks up "Program", "Configuration" and the "Clients" key in turn, so all
// three must be nested here in that order; without one, a first registration ends in
// kExitNodeMissing.
const std::string_view kDefaultServerDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Application Name=\"Vantrel Server\">"
    "<Program>"
    "<Configuration>"
    "<Value Name=\"Disable Vantrel\" Type=\"Boolean\"><Contents>false</Contents></Value>"
    "<Key Name=\"Clients\"/>"
    "</Configuration>"
    "</Program>"
    "</Application>\n";

std::string FillRecordTemplate(std::string_view app_name, std::string_view app_path) {
  std::string record = ReplaceAll(std::string(kRecordTemplate), "__APPNAME__", EscapeXml(app_name));
  return ReplaceAll(std::move(record), "__APPPATH__", EscapeXml(app_path));
}

}  // namespace regtool
