// Fuzzes the registration tool's document update and save as one round trip. The input is
// APP_NAME, a NUL byte, APP_PATH, a NUL byte, and the bytes of a server file. A file the tool
// accepts is updated and saved; what it would write must parse again, hold the record with the
// path just set, and save again to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "regtool/registration.h"
#include "regtool/server_xml.h"
#include "regtool/xml_text.h"

namespace {

using namespace regtool;

// The record's "Application Path" contents as the tool finds them, or nullopt.
std::optional<std::string> RecordPath(xmlDoc& doc, const std::string& app_name) {
  std::ostringstream log;
  xmlNode* root = DocumentElement(doc);
  xmlNode* program = root != nullptr ? FindChild(*root, "Program") : nullptr;
  xmlNode* configuration = program != nullptr ? FindChild(*program, "Configuration") : nullptr;
  xmlNode* clients =
      configuration != nullptr ? FindNamedChild(*configuration, "Key", "Clients", log) : nullptr;
  xmlNode* record = clients != nullptr ? FindNamedChild(*clients, "Key", app_name, log) : nullptr;
  xmlNode* value =
      record != nullptr ? FindNamedChild(*record, "Value", "Application Path", log) : nullptr;
  xmlNode* contents = value != nullptr ? FindChild(*value, "Contents") : nullptr;
  if (contents == nullptr) return std::nullopt;
  xmlChar* text = xmlNodeGetContent(contents);
  if (text == nullptr) return std::nullopt;
  std::string path(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t name_end = input.find('\0');
  if (name_end == std::string_view::npos) return 0;
  const size_t path_end = input.find('\0', name_end + 1);
  if (path_end == std::string_view::npos) return 0;
  const Arguments args{ReplaceInvalidUtf8(input.substr(0, name_end)),
                       ReplaceInvalidUtf8(input.substr(name_end + 1, path_end - name_end - 1))};
  const std::string_view file = input.substr(path_end + 1);

  XmlParserPtr parser = NewXmlParser();
  if (!parser) return 0;
  XmlDocPtr doc = ParseXml(*parser, file);
  if (!doc || !LastParseWellFormed(*parser)) return 0;
  std::ostringstream out;
  if (UpdateServerDocument(*doc, args, out) != kExitSaved) return 0;
  std::optional<std::string> saved = SaveToCheckedText(*doc);
  if (!saved) return 0;  // the tool refuses to write; the file stays as it was

  XmlParserPtr reparser = NewXmlParser();
  if (!reparser) return 0;
  XmlDocPtr again = ParseXml(*reparser, *saved);
  if (!again || !LastParseWellFormed(*reparser)) __builtin_trap();  // wrote what it cannot read
  // A name that holds the path's placeholder is stored with the path in its place (the record
  // template is filled with the name first, then the path), so only other names are looked up.
  if (args.app_name.find("__APPPATH__") == std::string::npos &&
      RecordPath(*again, args.app_name) != args.app_path) {
    __builtin_trap();  // lost the record
  }
  std::optional<std::string> saved_again = SaveToCheckedText(*again);
  if (saved_again != saved) __builtin_trap();  // a second save would change the file
  return 0;
}
