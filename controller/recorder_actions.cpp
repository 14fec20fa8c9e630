#include "controller/recorder_actions.h"

#include <cstdint>
#include <optional>
#include <string>

#include "controller/ansi_path.h"
#include "controller/console_output.h"
#include "controller/export_sequence.h"
#include "controller/recorder_binding.h"
#include "platform/files.h"
#include "platform/process.h"
#include "settings/text_helpers.h"

namespace kvcmd {
namespace {

// The recorder takes paths in buffers of this many UTF-16 units, the terminator included.
constexpr size_t kRecorderPathUnits = 260;

// The path as the recorder's NUL-terminated UTF-16 text, or nullopt when it does not fit: a path
// cut short would make the recorder write or read some other file.
std::optional<std::u16string> RecorderPath(const std::string& path) {
  std::u16string wide = xmlsettings::AnsiToWide(path);
  if (wide.size() + 1 > kRecorderPathUnits) return std::nullopt;
  return wide;
}

struct RunContext {
  const KVCmdOptions& options;
  TKVAPI& recorder;
  void* console_window;
  std::string temp_movie;  // the file the recorder records into
  int exit_code = 0;
};

void StartSequence(RunContext& run) {
  const std::string temp_movie = ToPlatformPath(run.temp_movie);
  if (platform::PathExists(temp_movie)) {
    (void)platform::RemoveFile(temp_movie);  // a stale movie that stays is overwritten
  } else {
    // On a fresh account nothing has made the maker folder yet, and the recorder refuses a movie
    // in a missing folder. One level, private like the settings beside it; a failure shows as
    // the recorder's own refusal.
    (void)platform::MakeDirectory(xmlsettings::DirectoryPart(temp_movie),
                                  platform::FileAccess::kOwnerOnly);
  }
  const std::optional<std::u16string> movie = RecorderPath(run.temp_movie);
  if (!movie) {
    PrintError("Movie path is too long for the recorder (" + run.temp_movie + ")");
    return;
  }

  std::optional<std::u16string> config;
  if (run.options.UseRecorderConfig()) {
    const std::string config_path = run.options.GetRecorderConfig();
    if (!platform::PathExists(ToPlatformPath(config_path))) {
      PrintError("Recorder config file was not found (" + config_path + ")");
      PrintInfo("Continue without custom config.");
    } else {
      config = RecorderPath(config_path);
      if (!config) {
        PrintError("Recorder config path is too long for the recorder (" + config_path + ")");
        return;
      }
    }
  }

  const int32_t result =
      run.recorder.StartRecording(movie->c_str(), config ? config->c_str() : nullptr);
  if (result != 0) ReportRecorderError(result);
}

void StopSequence(RunContext& run) {
  const int32_t result = run.recorder.StopRecording();
  if (result != 0) {
    ReportRecorderError(result);
    return;
  }
  const KVCmdOptions& options = run.options;
  std::string movie = run.temp_movie;
  if (options.SaveKVR()) {
    const std::string copy = MakeUniqueFileName(options.GetKVRFile());
    PrintInfo("Save KVR file: " + copy);
    if (platform::CopyFile(ToPlatformPath(run.temp_movie), ToPlatformPath(copy))) {
      PrintError("Unable to copy KVR file.");
    } else {
      movie = copy;
    }
  }
  if (options.SaveAVI() || options.SaveWMV() || options.SaveSWF()) {
    RunExportSequence(options, movie, run.console_window);
  }
}

void IsRecordingAction(RunContext& run) {
  uint8_t recording = 0;
  const int32_t result = run.recorder.IsRecording(&recording);
  if (result != 0) ReportRecorderError(result);
  if (recording != 0) run.exit_code = 1;  // the flag decides, also after an error
}

struct ActionEntry {
  const char* action;
  const char* info_line;  // nullptr: none
  void (*perform)(RunContext&);
};

void ReportIfFailed(int32_t result) {
  if (result != 0) ReportRecorderError(result);
}

constexpr ActionEntry kActions[] = {
    {"exit", nullptr, [](RunContext& run) { (void)run.recorder.ExitRecorder(); }},
    {"start", "Start recording.", StartSequence},
    {"stop", "Stop recording.", StopSequence},
    {"pause", "Pause recording.",
     [](RunContext& run) { ReportIfFailed(run.recorder.PauseRecording()); }},
    {"continue", "Resume recording.",
     [](RunContext& run) { ReportIfFailed(run.recorder.ResumeRecording()); }},
    {"isrecording", "Check if recording.", IsRecordingAction},
};

}  // namespace

int RunRecorderAction(const KVCmdOptions& options, void* console_window) {
  TKVAPI recorder;
  RunContext run{options, recorder, console_window,
                 platform::JoinPath(options.GetTempKVRPath(), "temp.kvr")};
  const uint32_t process_id = platform::CurrentProcessId();

  PrintInfo("Register KVCmd application.");
  int32_t result = recorder.RegisterClient(process_id);
  if (result != 0) {
    ReportRecorderError(result);  // unregistered: no action and no unregistration
    return run.exit_code;
  }
  ReportIfFailed(recorder.SetClientMode(0));

  for (const ActionEntry& entry : kActions) {
    if (options.Action() != entry.action) continue;
    if (entry.info_line != nullptr) PrintInfo(entry.info_line);
    entry.perform(run);
    break;
  }

  PrintInfo("Unregister KVCmd application.");
  ReportIfFailed(recorder.UnregisterClient(process_id));
  return run.exit_code;
}

}  // namespace kvcmd
