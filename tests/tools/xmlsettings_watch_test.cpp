// xmlsettings watch, run in-process: another writer replaces the watched file, and watch prints
// the merged values under the watched path. One test per binary: the first store of a process
// fixes the settings folders.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/file_util.h"
#include "support/temp_env.h"
#include "settings/change_monitor.h"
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

constexpr auto kGuard = std::chrono::seconds(60);  // only against a hang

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
  xmlsettings_tool::WatchStop stop;
  int code = -1;
  std::thread watch([&] { code = xmlsettings_tool::RunCommand(command, std::cin, out, err, stop); });
  stop.WaitUntilWatching();
  ASSERT_TRUE(xmlsettings::SyncChangeMonitor(kGuard));
  const uint64_t merges = xmlsettings::ChangeMonitorMergeCount();
  // Another program's save: a new file renamed over the old one. Flag lies outside the
  // watched path.
  testsupport::WriteFileBytes(path + ".new",
                              File("1024", "false",
                                   "<Value Name=\"Height\" Type=\"Integer\">"
                                   "<Contents>600</Contents></Value>"));
  testsupport::RenameOver(path + ".new", path);
  // The lines are handed over before the merge is counted; the stop prints them all.
  EXPECT_TRUE(xmlsettings::WaitForChangeMonitorMerges(merges + 1, kGuard));
  stop.Stop();
  watch.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out.str(), expected);
  EXPECT_EQ(err.str(), "");
}

}  // namespace
