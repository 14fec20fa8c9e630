// The manual pages against the programs: KVCmd's usage block is what KVCmd prints without an
// action, every fixed message it lists is one the controller prints, and xmlsettings' page
// lists exactly the options its --help lists.
#include <fstream>
#include <regex>
#include <set>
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
  // A newline at the end adds no empty last line, while blank lines inside the text are kept.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The roff escapes the pages use in literal text.
std::string Unescape(std::string text) {
  // The backslash escape \e comes last: the page text \e- must become \-, but if \e were replaced
  // first, the \- it leaves would shrink to a plain hyphen.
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
    // The end marker is tested before the line is added and the begin marker after it, so neither
    // marker enters the usage text.
    if (line == ".\\\" usage-end") inside = false;
    if (inside && line != ".nf" && line != ".fi") usage += Unescape(line) + "\n";
    if (line == ".\\\" usage-begin") inside = true;
  }
  // Missing markers stop the test here instead of comparing the output with nothing.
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
      // The quotes on both sides demand the whole string literal, so a message that is only part
      // of a longer one does not count.
      EXPECT_NE(sources.find("\"" + message + "\""), std::string::npos) << message;
      ++checked;
    }
  }
  // Fails when no line matched, which would otherwise let the test pass without comparing
  // anything.
  EXPECT_GT(checked, 0);
}

// The options ("-h", "--json", ...) that start the tagged paragraphs of a page's OPTIONS
// section.
std::set<std::string> PageOptions(const std::string& page) {
  std::set<std::string> options;
  bool inside = false;
  bool tag_next = false;
  for (const std::string& line : Lines(page)) {
    // Each .SH line sets this again, so only the paragraphs between .SH OPTIONS and the next
    // heading are read.
    if (line.rfind(".SH", 0) == 0) inside = line == ".SH OPTIONS";
    if (!inside) continue;
    if (line == ".TP") {
      tag_next = true;
      continue;
    }
    if (!tag_next) continue;
    tag_next = false;
    const std::string tag = Unescape(line);
    // From "-h, --help" this takes both names; the second alternative accepts a bare "--" only
    // before a space or at the end.
    static const std::regex option(R"(--?[a-z][a-z-]*|--(?=\s|$))");
    for (std::sregex_iterator it(tag.begin(), tag.end(), option), end; it != end; ++it) {
      options.insert(it->str());
    }
  }
  return options;
}

// The options that start the lines of the "Options:" block of --help.
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> options;
  bool inside = false;
  for (const std::string& line : Lines(help)) {
    if (line == "Options:") {
      inside = true;
      continue;
    }
    if (inside && line.empty()) break;
    if (!inside) continue;
    // The line "  -h, --help" gives "-h" in group 1 and "--help" in group 3; exactly two leading
    // spaces are needed, so deeper indented continuation lines are passed over.
    static const std::regex option(R"(^  (-[a-z]|--[a-z-]*)(, (--[a-z-]+))?)");
    std::smatch match;
    if (std::regex_search(line, match, option)) {
      options.insert(match[1]);
      if (match[3].matched) options.insert(match[3]);
    }
  }
  return options;
}

TEST(XmlSettingsManual, ListsTheOptionsOfHelp) {
  const auto result = testsupport::RunProcess(XMLSETTINGS_PATH, {XMLSETTINGS_PATH, "--help"});
  ASSERT_EQ(result.exit_code, 0);
  const std::set<std::string> from_help = HelpOptions(result.out);
  // Two empty sets would compare equal below, so the help text must have yielded at least six
  // options.
  EXPECT_GT(from_help.size(), 5u);
  EXPECT_EQ(PageOptions(testsupport::ReadFileBytes(SOURCE_DIR "/docs/man/xmlsettings.1")), from_help);
}

}  // namespace
