// Progress lines, the usage text and the console window lookup.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "controller/console_output.h"

namespace kvcmd {
namespace {

// Captures what the console functions print into a temporary file.
class ConsoleCapture {
 public:
  ConsoleCapture() : file_(std::tmpfile()) { SetConsoleStreamForTesting(file_); }
  ~ConsoleCapture() {
    SetConsoleStreamForTesting(nullptr);
    std::fclose(file_);
  }
  std::string Text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  std::FILE* file_;
};

TEST(ConsoleOutputTest, LinesHaveTheirPrefixesAndMessagesAreNotFormats) {
  ConsoleCapture capture;
  PrintInfo("Register KVCmd application.");
  PrintError("IKVAPI interface was not initialised.");
  PrintInfo("");
  PrintError("");
  PrintInfo("100%s %d %n done");
  PrintError(" Can't save resource.");
  EXPECT_EQ(capture.Text(),
            "Info:  Register KVCmd application.\n"
            "Error: IKVAPI interface was not initialised.\n"
            "Info:  \n"
            "Error: \n"
            "Info:  100%s %d %n done\n"
            "Error:  Can't save resource.\n");
}

TEST(ConsoleOutputTest, UsageTextByteForByte) {
  ConsoleCapture capture;
  PrintUsage();
  EXPECT_EQ(capture.Text(),
            "\n  KVCmd.exe [action] [options]\n\n"
            "  Actions:\n\n"
            "    /start                       Start recording.\n"
            "    /stop                        Stop recording.\n"
            "    /save-config                 Overwrite KVCmd configuration with currert command "
            "line options.\n"
            "    /export-configs [filePath]   Export all configuration files to [filePath] "
            "folder.\n\n"
            "  Options:\n\n"
            "    /save-kvr   [fileName]       Save recorded movie to [fileName].\n"
            "    /save-avi   [fileName]       Export recorded movie to AVI.\n"
            "    /avi-config [fileName]       Use AVI export configuration file.\n"
            "    /save-wmv   [fileName]       Export recorded movie to WMV.\n"
            "    /wmv-config [fileName]       Use WMV export configuration file.\n"
            "    /save-swf   [fileName]       Export recorded movie to Flash.\n"
            "    /swf-config [fileName]       Use Flash export configuration file.\n"
            "    /recorder-config [fileName]  Use custom recorder config file.\n\n");
}

TEST(ConsoleOutputTest, ConsoleWindowComesFromWindowIdAndPrintsNothing) {
  ConsoleCapture capture;
  setenv("WINDOWID", "12345", 1);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(FindConsoleWindow()), 12345u);
  setenv("WINDOWID", "not a number", 1);
  EXPECT_EQ(FindConsoleWindow(), nullptr);
  unsetenv("WINDOWID");
  EXPECT_EQ(FindConsoleWindow(), nullptr);
  EXPECT_EQ(capture.Text(), "");
}

}  // namespace
}  // namespace kvcmd
