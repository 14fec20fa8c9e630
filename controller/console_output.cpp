/*
 * Writes the controller's messages and usage text to one shared stream. PrintInfo and PrintError
 * differ in their prefix and both go through PrintLine, while PrintUsage writes its pieces
 * directly. Each of them asks Stream() for the target, so a redirection takes effect from the next
 * write on.
 */
#include "controller/console_output.h"

#include "platform/console.h"

namespace kvcmd {
namespace {

// Null stands for standard output.
std::FILE* g_stream = nullptr;

std::FILE* Stream() { return g_stream != nullptr ? g_stream : stdout; }

// One formatted write per line; the message is data, never a format. Each line is flushed, so
// a caller that reads standard output and standard error through one pipe sees them in order.
void PrintLine(const char* prefix, const std::string& message) {
  std::string line = prefix + message;
  std::fprintf(Stream(), "%s\n", line.c_str());
  std::fflush(Stream());
}

}  // namespace

void PrintInfo(const std::string& message) { PrintLine("Info:  ", message); }

void PrintError(const std::string& message) { PrintLine("Error: ", message); }

// Unlike PrintLine, this adds no prefix or line feed, so the pieces carry their own. It does not
// flush either: the text may stay buffered until a later PrintLine on the same stream or normal
// program exit.
void PrintUsage() {
  static const char* const kPieces[] = {
      "\n  KVCmd.exe [action] [options]\n\n",
      "  Actions:\n\n",
      "    /start                       Start recording.\n",
      "    /stop                        Stop recording.\n",
      "    /save-config                 Overwrite KVCmd configuration with currert command line options.\n",
      "    /export-configs [filePath]   Export all configuration files to [filePath] folder.\n\n",
      "  Options:\n\n",
      "    /save-kvr   [fileName]       Save recorded movie to [fileName].\n",
      "    /save-avi   [fileName]       Export recorded movie to AVI.\n",
      "    /avi-config [fileName]       Use AVI export configuration file.\n",
      "    /save-wmv   [fileName]       Export recorded movie to WMV.\n",
      "    /wmv-config [fileName]       Use WMV export configuration file.\n",
      "    /save-swf   [fileName]       Export recorded movie to Flash.\n",
      "    /swf-config [fileName]       Use Flash export configuration file.\n",
      "    /recorder-config [fileName]  Use custom recorder config file.\n\n",
  };
  for (const char* piece : kPieces) std::fputs(piece, Stream());
}

// The stream is borrowed: nothing here closes it, and it must stay open while it is set. Passing
// null returns the output to standard output.
void SetConsoleStreamForTesting(std::FILE* stream) { g_stream = stream; }

void* FindConsoleWindow() { return platform::ConsoleWindowHandle(); }

}  // namespace kvcmd
