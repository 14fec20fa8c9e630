// Progress lines, the usage text and the console window lookup.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "controller/console_output.h"
#include "expected_usage.h"

namespace kvcmd {
namespace {

// Captures what the console functions print into a temporary file.
class ConsoleCapture {
 public:
  // Sends the console functions' output to the temporary file until the destructor switches them
  // back, so captures must not overlap.
  ConsoleCapture() : file_(std::tmpfile()) { SetConsoleStreamForTesting(file_); }
  ~ConsoleCapture() {
    // The stream is detached before it is closed; otherwise later output would go to a closed
    // FILE.
    SetConsoleStreamForTesting(nullptr);
    std::fclose(file_);
  }
  std::string Text() {
    // The same FILE is written and read, and C requires a flush or a reposition between the two.
    // Rewinding makes each call return everything printed so far.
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
  // Used as a format, %s and %d would read arguments that don't exist and %n would write to
  // memory.
  PrintInfo("100%s %d %n done");
  // The message's own leading space is kept, so two spaces follow "Error:".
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
  EXPECT_EQ(capture.Text(), kExpectedUsage);
}

TEST(ConsoleOutputTest, ConsoleWindowComesFromWindowIdAndPrintsNothing) {
  ConsoleCapture capture;
  setenv("WINDOWID", "12345", 1);
  // The number in WINDOWID becomes the handle's pointer value, hence the comparison as an integer.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(FindConsoleWindow()), 12345u);
  // Text that isn't a number gives null, just as an unset variable does.
  setenv("WINDOWID", "not a number", 1);
  EXPECT_EQ(FindConsoleWindow(), nullptr);
  unsetenv("WINDOWID");
  EXPECT_EQ(FindConsoleWindow(), nullptr);
  EXPECT_EQ(capture.Text(), "");
}

}  // namespace
}  // namespace kvcmd
