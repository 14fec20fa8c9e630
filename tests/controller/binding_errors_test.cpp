// The Error lines for the recorder's and the player's result codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "controller/console_output.h"
#include "controller/player_binding.h"
#include "controller/recorder_binding.h"

namespace {

// What one call printed on the controller's console.
template <class Print>
std::string Printed(Print print) {
  // A new temporary stream for each call keeps one row's output out of the next row's text.
  std::FILE* stream = std::tmpfile();
  kvcmd::SetConsoleStreamForTesting(stream);
  print();
  // The redirection is undone before the stream is closed, so the console code does not keep a
  // pointer to a closed file.
  kvcmd::SetConsoleStreamForTesting(nullptr);
  // Moves back to the start and lets the stream change from writing to reading, which C allows
  // only after a flush or reposition.
  std::rewind(stream);
  std::string text;
  // The character is held as an int so that EOF stays distinct from a 0xFF byte.
  for (int c; (c = std::fgetc(stream)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(stream);
  return text;
}

struct Row {
  int32_t result;
  const char* line;  // the whole output
};

// Code 101 has a text for the player but prints nothing here, so the two sets of texts must stay
// separate.
TEST(BindingErrors, RecorderCodesWithATextPrintOneLineAndOthersNothing) {
  const Row rows[] = {
      {-1, "Error: IKVAPI interface was not initialised.\n"},
      {1, "Error: KVAPI was unable to locate KV Recorder.\n"},
      {3, "Error: KV Recorder is already in the state you are setting it.\n"},
      {4, "Error: KV Recorder is sending report.\n"},
      {5, "Error: KV Recorder is not recording.\n"},
      {6, "Error: KV Recorder was unable to open handle for ulProcessId process.\n"},
      {7, "Error: KV Recorder was unable to get process status of ulProcessId process.\n"},
      {8, "Error: KV Recorder was unable to load KVAPI.dll.\n"},
      {9, "Error: KV Recorder was unable to InitErrorMsgHook at KVAPI.dll.\n"},
      {0, ""},
      {2, ""},
      {10, ""},
      {-2, ""},
      {101, ""},
      {static_cast<int32_t>(0x80004005u), ""},
  };
  for (const Row& row : rows) {
    // Puts the code into a failure message, as the rows share one assertion.
    SCOPED_TRACE(row.result);
    // Compares the whole output, so an empty expected line proves that nothing was printed, not
    // even a line end.
    EXPECT_EQ(Printed([&] { kvcmd::ReportRecorderError(row.result); }), row.line);
  }
}

// Code 3 has a recorder text, yet here it gives the bare prefix and a line end, as the unassigned
// 107 does.
TEST(BindingErrors, PlayerCodesAlwaysPrintALineEmptyWithoutAText) {
  const Row rows[] = {
      {-1, "Error: IKVAPI interface was not initialised.\n"},
      {1, "Error: Generic KVAPI error occured.\n"},
      {101, "Error: KVAPI was unable to locate KV Player.\n"},
      {102, "Error: KVAPI was unable to run KV Player.\n"},
      {103, "Error: KVAPI was unable to process command.\n"},
      {104, "Error: KVAPI: Player is not running.\n"},
      {105, "Error: KVAPI is not executing a command.\n"},
      {106, "Error: KVAPI - incorrect Kavrel version.\n"},
      {110, "Error: The movie uses newer format.\n"},
      {107, "Error: \n"},
      {108, "Error: \n"},
      {109, "Error: \n"},
      {3, "Error: \n"},
      {-2, "Error: \n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.result);
    EXPECT_EQ(Printed([&] { kvcmd::ReportPlayerError(row.result); }), row.line);
  }
}

}  // namespace
