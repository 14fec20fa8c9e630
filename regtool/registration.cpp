#include "regtool/registration.h"

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "platform/code_page.h"
#include "platform/files.h"
#include "platform/shell_folders.h"
#include "regtool/report.h"
#include "regtool/server_templates.h"
#include "regtool/server_xml.h"
#include "regtool/xml_text.h"

namespace regtool {
namespace {

constexpr std::string_view kServerFolderName = "Vantrel";
constexpr std::string_view kConfigFileName = "Vantrel Server.xml";

// libxml2 parses at most 1 GB; a server file is a few kilobytes per application.
constexpr uint64_t kMaxFileBytes = uint64_t{64} << 20;

// True when nothing is at `path` (links followed); a file that cannot be looked at, as in a
// folder the caller may not search, may well be there.
bool NothingAt(const std::string& path) {
  auto version = platform::ReadFileVersion(path);
  return !version && (version.error().value() == ENOENT || version.error().value() == ENOTDIR);
}

// Reads the existing file `target` (the configuration file's name with its links followed), or
// takes the default document, and parses it into `doc`. The file is read only when it is a
// regular file of a bounded size, opened without blocking: a FIFO, device or folder at its
// name cannot be opened (exit 4); one too large to hold, or that cannot be read through, fails
// the read (exit 5).
int LoadDocument(xmlParserCtxt& parser, const std::string& target, XmlDocPtr& doc,
                 std::ostream& out) {
  if (!NothingAt(target)) {
    auto bytes = platform::ReadRegularFile(target, kMaxFileBytes);
    if (!bytes) {
      if (bytes.error().value() == EIO || bytes.error().value() == EFBIG) {
        out << "fread error\n";
        return kExitRead;
      }
      out << "_wfopen_s error\n";
      return kExitOpen;
    }
    doc = ParseXml(parser, bytes.value());
    if (!doc) {
      out << "loadXML error\n";
      return kExitFileNotParsed;
    }
  } else {
    doc = ParseXml(parser, kDefaultServerDocument);
    if (!doc) {
      out << "loadXML error\n";
      return kExitDefaultNotParsed;
    }
  }
  // libxml2 hands back a document only when it was well-formed; this holds should that change.
  if (!LastParseWellFormed(parser)) {
    out << "bSuccess false\n";
    return kExitNotWellFormed;
  }
  return kExitSaved;
}

// Parses the filled record template and appends its element to `clients`.
int AppendNewRecord(xmlNode& clients, const Arguments& args, std::ostream& out) {
  XmlParserPtr parser = NewXmlParser();
  if (!parser) {
    PrintHexCode(out, "CoCreateInstance error", ENOMEM);
    return kExitNoDocument;
  }
  XmlDocPtr record_doc = ParseXml(*parser, FillRecordTemplate(args.app_name, args.app_path));
  if (!record_doc) {
    out << "loadXML error\n";
    return kExitRecordNotParsed;
  }
  xmlNode* record = DocumentElement(*record_doc);
  if (record == nullptr) {
    PrintHexCode(out, "get_documentElement error", 1);
    return kExitRecordRoot;
  }
  if (int error = AppendCopy(clients, *record)) {
    PrintHexCode(out, "appendChild error", error);
    return kExitAppend;
  }
  return kExitSaved;
}

// Sets the record's "Application Path" contents; false when the record has no such value.
bool UpdateRecordPath(xmlNode& record, const std::string& app_path, std::ostream& out) {
  xmlNode* path_value = FindNamedChild(record, "Value", "Application Path", out);
  xmlNode* contents = path_value != nullptr ? FindChild(*path_value, "Contents") : nullptr;
  return contents != nullptr && SetElementText(*contents, app_path);
}

// An argument, which arrives in the system's ANSI code page, as the UTF-8 the file holds.
std::string ArgumentText(const char* argument) {
  if (std::optional<std::string> utf8 = platform::AnsiCodePageToUtf8(argument)) return *utf8;
  return ReplaceInvalidUtf8(argument);
}

}  // namespace

std::optional<Arguments> ReadArguments(int argc, const char* const* argv) {
  if (argc < 3) return std::nullopt;
  return Arguments{ArgumentText(argv[1]), ArgumentText(argv[2])};
}

void PrintUsage(std::ostream& out) {
  out << "Usage:\n"
         "\tAddRecordToVantrelServerXml APP_NAME APP_PATH\n"
         "Example:\n"
         "\tAddRecordToVantrelServerXml \"Halvane Screen Recorder\" "
         "\"C:\\Program Files(x86)\\Halvane\\Halvane Screen Recorder\"\n";
}

int UpdateServerDocument(xmlDoc& doc, const Arguments& args, std::ostream& out) {
  xmlNode* root = DocumentElement(doc);
  if (root == nullptr) {
    // A parsed document always has a root with libxml2; 1 stands for "nothing to fetch".
    PrintHexCode(out, "get_documentElement error", 1);
    return kExitNodeMissing;
  }
  xmlNode* program = FindChild(*root, "Program");
  if (program == nullptr) {
    out << "Program node is null\n";
    return kExitNodeMissing;
  }
  xmlNode* configuration = FindChild(*program, "Configuration");
  if (configuration == nullptr) {
    out << "Configuration node is null\n";
    return kExitNodeMissing;
  }
  xmlNode* clients = FindNamedChild(*configuration, "Key", "Clients", out);
  if (clients == nullptr) {
    out << "Key Clients node is null\n";
    return kExitNodeMissing;
  }

  xmlNode* record = FindNamedChild(*clients, "Key", args.app_name, out);
  if (record != nullptr) {
    // An up-to-date path is all a known application needs; its other values stay as they are.
    if (UpdateRecordPath(*record, args.app_path, out)) return kExitSaved;
    if (int error = RemoveChild(*clients, record)) {
      PrintHexCode(out, "removeChild error", error);
      return kExitRemove;
    }
  }
  return AppendNewRecord(*clients, args, out);
}

int RegisterInFolder(const std::string& base_folder, const Arguments& args, std::ostream& out) {
  // The folder and the file are read by the server and written only by their owner, whatever
  // the umask says.
  const std::string server_folder = platform::JoinPath(base_folder, kServerFolderName);
  if (!platform::PathExists(server_folder)) {
    if (std::error_code error =
            platform::MakeDirectory(server_folder, platform::FileAccess::kPublicRead)) {
      out << "CreateDirectory error " << error.value() << '\n';
      return kExitCreateFolder;
    }
  }
  // A link that another account planted at the folder's or the file's name is never followed:
  // the tool may run as root, and would read or replace whatever file the link names.
  const auto folder = platform::ResolveLinks(server_folder, platform::LinkRule::kCallerOrRoot);
  const std::string config_name =
      platform::JoinPath(folder ? folder.value() : server_folder, kConfigFileName);
  const auto target = platform::ResolveLinks(config_name, platform::LinkRule::kCallerOrRoot);
  if (!folder || !target) {
    out << "_wfopen_s error\n";
    return kExitOpen;
  }

  XmlParserPtr parser = NewXmlParser();
  if (!parser) {
    PrintHexCode(out, "CoCreateInstance error", ENOMEM);
    return kExitNoDocument;
  }
  XmlDocPtr doc;
  if (int code = LoadDocument(*parser, target.value(), doc, out)) return code;
  if (int code = UpdateServerDocument(*doc, args, out)) return code;

  // The file is replaced as a whole or not at all: an error here leaves it as it was. What is
  // written has been read back first, so the file always parses into the updated document.
  std::optional<std::string> text = SaveToCheckedText(*doc);
  if (!text) {
    PrintHexCode(out, "save error", EILSEQ);
    return kExitSave;
  }
  if (std::error_code error = platform::WriteFileAtomically(target.value(), *text,
                                                            platform::FileAccess::kPublicRead)) {
    PrintHexCode(out, "save error", error.value());
    return kExitSave;
  }
  return kExitSaved;
}

int RealMain(int argc, const char* const* argv, std::ostream& out) {
  std::optional<Arguments> args = ReadArguments(argc, argv);
  if (!args) {
    PrintUsage(out);
    return kExitUsage;
  }
  std::optional<std::string> base_folder =
      platform::ShellFolderPath(platform::ShellFolder::kCommonAppData);
  if (!base_folder) {
    // Never happens on Linux (the folder falls back to /etc/xdg); ENOENT if it ever does.
    PrintHexCode(out, "SHGetFolderPath error", ENOENT);
    return kExitNoBaseFolder;
  }
  return RegisterInFolder(*base_folder, *args, out);
}

}  // namespace regtool
