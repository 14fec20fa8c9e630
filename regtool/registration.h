// Registers an application with the logging server: adds its client record to
// "<all-users folder>/Vantrel/Vantrel Server.xml", or brings the record's path up to date.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <ostream>
#include <string>

namespace regtool {

// The exit codes; each failure also prints one line on standard output.
enum ExitCode : int {
  kExitSaved = 0,
  kExitUsage = 1,            // fewer than two arguments (the usage text)
  kExitNoBaseFolder = 1,     // "SHGetFolderPath error %x"
  kExitCreateFolder = 2,     // "CreateDirectory error %d" (errno)
  kExitNoDocument = 3,       // "CoCreateInstance error %x": no parser could be allocated
  kExitOpen = 4,             // "_wfopen_s error"
  kExitRead = 5,             // "fread error"
  kExitFileNotParsed = 6,    // "loadXML error": the existing file is not well-formed XML
  kExitDefaultNotParsed = 7, // "loadXML error": the built-in default document
  kExitNotWellFormed = 8,    // "bSuccess false"
  kExitNodeMissing = 9,      // root, "Program", "Configuration" or the "Clients" key missing
  kExitSave = 10,            // "save error %x" (errno)
  kExitRemove = 12,          // "removeChild error %x"
  kExitRecordNotParsed = 13, // "loadXML error": the filled record (an argument XML cannot hold)
  kExitRecordRoot = 14,      // "get_documentElement error %x"
  kExitAppend = 15,          // "appendChild error %x"
};

struct Arguments {
  std::string app_name;  // UTF-8
  std::string app_path;  // UTF-8
};

// The first two arguments after the program name, with invalid UTF-8 replaced by U+FFFD;
// nullopt when there are fewer than two. Later arguments are ignored.
std::optional<Arguments> ReadArguments(int argc, const char* const* argv);

// The usage text.
void PrintUsage(std::ostream& out);

// Adds or updates the client record of `args` in a parsed server document: steps from the
// document's root to the "Clients" key, updates the record's "Application Path" when the record
// has one, else replaces the record (or adds it) at the end of "Clients". Returns kExitSaved
// when the document is ready to be saved, else the exit code after printing its line.
int UpdateServerDocument(xmlDoc& doc, const Arguments& args, std::ostream& out);

// The whole registration against the configuration file in `base_folder` + "/Vantrel":
// creates that folder when nothing is there, reads and parses the file (the default document
// when there is none), updates it and saves it atomically. Returns an exit code; the file
// changes only when it is kExitSaved.
int RegisterInFolder(const std::string& base_folder, const Arguments& args, std::ostream& out);

// The program: reads the arguments, finds the all-users folder and registers. Returns its
// exit code.
int RealMain(int argc, const char* const* argv, std::ostream& out);

}  // namespace regtool
