// The KVCmd manual page against the program: its usage block is what KVCmd prints without an
// action, and every fixed message it lists is one the controller prints.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_util.h"
#include "support/run_process.h"
#include "support/temp_env.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The roff escapes the pages use in literal text.
std::string Unescape(std::string text) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\\&", ""},
                                 {"\\-", "-"}, {"\\(dq", "\""}, {"\\e", "\\"}}) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

const std::string kPage = testsupport::ReadFileBytes(SOURCE_DIR "/docs/man/KVCmd.1");

using KVCmdManualTest = testsupport::TempEnvTest;

TEST_F(KVCmdManualTest, UsageBlockIsWhatKVCmdPrints) {
  std::string usage;
  bool inside = false;
  for (const std::string& line : Lines(kPage)) {
    if (line == ".\\\" usage-end") inside = false;
    if (inside && line != ".nf" && line != ".fi") usage += Unescape(line) + "\n";
    if (line == ".\\\" usage-begin") inside = true;
  }
  ASSERT_FALSE(usage.empty());
  const auto result = testsupport::RunProcess(KVCMD_PATH, {KVCMD_PATH});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, usage);
}

TEST(KVCmdManual, FixedMessagesAreTheControllers) {
  std::string sources;
  for (const char* file : {"controller/config_templates.cpp", "controller/export_sequence.cpp",
                           "controller/kvcmd_run.cpp", "controller/recorder_actions.cpp",
                           "controller/recorder_binding.cpp", "controller/player_binding.cpp"}) {
    sources += testsupport::ReadFileBytes(std::string(SOURCE_DIR "/") + file);
  }
  int checked = 0;
  for (const std::string& line : Lines(kPage)) {
    for (const std::string prefix : {".B Info:  ", ".B Error: "}) {
      if (line.rfind(prefix, 0) != 0) continue;
      const std::string message = Unescape(line.substr(prefix.size()));
      EXPECT_NE(sources.find("\"" + message + "\""), std::string::npos) << message;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
