// xmlsettings watch, run in-process: another writer replaces the watched file, and watch prints
// the merged values under the watched path. One test per binary: the first store of a process
// fixes the settings folders.
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/file_util.h"
#include "support/temp_env.h"
#include "tools/xmlsettings/commands.h"

namespace {

std::string File(const std::string& width, const std::string& flag, const std::string& extra) {
  return "<?xml version=\"1.0\"?>\n<Application Name=\"Demo\"><Program Name=\"Tool\">"
         "<Configuration><Value Name=\"Flag\" Type=\"Boolean\"><Contents>" + flag +
         "</Contents></Value><Key Name=\"Window\"><Value Name=\"Width\" Type=\"Integer\">"
         "<Contents>" + width + "</Contents></Value>" + extra +
         "</Key></Configuration></Program></Application>\n";
}

using XmlSettingsWatchTest = testsupport::TempEnvTest;

TEST_F(XmlSettingsWatchTest, PrintsEachMergedChangeUnderThePath) {
  const std::string path = ConfigHome() + "/Nortwick/App.xml";
  testsupport::WriteFileBytes(path, File("800", "true", ""));
  const std::string expected =
      "\\Window\\Height (Integer) = 600\n"
      "\\Window\\Width (Integer) = 1024\n";

  xmlsettings_tool::CommandLine command;
  command.action = xmlsettings_tool::Action::kWatch;
  command.application = "App";
  command.path = "Window";
  std::ostringstream out;
  std::ostringstream err;
  int looks = 0;
  // Only a guard against a hang when nothing is ever printed; not a speed goal.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const int code = xmlsettings_tool::RunCommand(command, out, err, [&] {
    if (++looks == 1) {
      // Another program's save: a new file renamed over the old one. Flag lies outside the
      // watched path.
      testsupport::WriteFileBytes(path + ".new",
                                  File("1024", "false",
                                       "<Value Name=\"Height\" Type=\"Integer\">"
                                       "<Contents>600</Contents></Value>"));
      EXPECT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    }
    return out.str() != expected && std::chrono::steady_clock::now() < give_up;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out.str(), expected);
  EXPECT_EQ(err.str(), "");
}

}  // namespace
