#include "controller/kvcmd_run.h"

#include "controller/config_templates.h"
#include "controller/console_output.h"
#include "controller/kvcmd_options.h"
#include "controller/recorder_actions.h"
#include "controller/recorder_binding.h"
#include "platform/com.h"

namespace kvcmd {
namespace {

// The part of the run between COM initialisation and uninitialisation.
int RunWithCom(const std::vector<std::string>& args) {
  // Every run makes sure the servers beside the program are registered.
  RegisterComServer("KVPLAYERAPI.dll");
  RegisterComServer("KVAPI.dll");
  void* console_window = FindConsoleWindow();

  KVCmdOptions options;
  options.ParseCommandLine(args, true);
  if (options.SaveConfig()) {
    // Saved from the defaults and this command line alone; the old options are not loaded.
    PrintInfo("Save current configuration to XML file.");
    options.SaveToSettings(kOptionsApplicationName);
    return 0;
  }

  options.LoadFromSettings(kOptionsApplicationName, true);
  options.ParseCommandLine(args, false);  // the command line overrides what was saved
  if (options.Action().empty()) {
    PrintUsage();
    return 0;
  }
  if (options.Action() == "export-configs") {
    ExportConfigs(options.ExportConfigsPath());
    return 0;
  }
  return RunRecorderAction(options, console_window);
}

}  // namespace

int RunKVCmd(const std::vector<std::string>& args) {
  (void)platform::CoInitialize();
  const int exit_code = RunWithCom(args);
  platform::CoUninitialize();
  return exit_code;
}

}  // namespace kvcmd
