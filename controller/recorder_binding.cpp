/*
 * Makes the recorder's COM server reachable and forwards calls to it. RegisterComServer runs
 * regsvr32 on a library beside the program, and has to come before a TKVAPI is constructed if that
 * creation is to find the new registration. The wrapper then calls through the object's function
 * table, and the result codes go back to the caller, who can have them printed as Error lines.
 */
#include "controller/recorder_binding.h"

#include "controller/console_output.h"
#include "platform/files.h"
#include "platform/process.h"

namespace kvcmd {
namespace {

// The folder part of a path, without the trailing separator; empty when there is none.
std::string FolderOf(const std::string& path) {
  // Cuts at the last separator: "/opt/kv/app" gives "/opt/kv".
  size_t slash = path.find_last_of(platform::kPathSeparators);
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Existence alone is not enough, because a folder of the same name would pass too.
bool IsFile(const std::string& path) {
  return platform::PathExists(path) && !platform::IsDirectory(path);
}

}  // namespace

TKVAPI::TKVAPI() {
  void* object = nullptr;
  // A failed creation shows only as a null object, which makes each wrapper method return
  // kInterfaceMissing.
  platform::CoCreateInstance(kv::CLSID_KVAPI, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                             kv::IID_IKVAPI, &object);
  api_.Reset(static_cast<IKVAPI*>(object));
}

// `config_path` may be null, which is how the start action asks for a recording without a custom
// configuration.
int32_t TKVAPI::StartRecording(const char16_t* movie_path, const char16_t* config_path) {
  IKVAPI* api = api_.get();
  return api ? api->lpVtbl->StartRecording(api, movie_path, config_path) : kInterfaceMissing;
}

int32_t TKVAPI::StopRecording() {
  IKVAPI* api = api_.get();
  return api ? api->lpVtbl->StopRecording(api) : kInterfaceMissing;
}

int32_t TKVAPI::RegisterClient(uint32_t process_id) {
  IKVAPI* api = api_.get();
  return api ? api->lpVtbl->RegisterClient(api, process_id) : kInterfaceMissing;
}

int32_t TKVAPI::UnregisterClient(uint32_t process_id) {
  IKVAPI* api = api_.get();
  return api ? api->lpVtbl->UnregisterClient(api, process_id) : kInterfaceMissing;
}

int32_t TKVAPI::PauseRecording() {
  IKVAPI* api = api_.get();
  return api ? api->lpVtbl->PauseRecording(api) : kInterfaceMissing;
}

int32_t TKVAPI::ResumeRecording() {
  IKVAPI* api = api_.get();
  return api ? api->lpVtbl->ResumeRecording(api) : kInterfaceMissing;
}

// Without an object `recording` is left unwritten, so the caller must set it beforehand, as the
// "isrecording" action does with 0.
int32_t TKVAPI::IsRecording(uint8_t* recording) {
  IKVAPI* api = api_.get();
  return api ? api->lpVtbl->IsRecording(api, recording) : kInterfaceMissing;
}

int32_t TKVAPI::SetClientMode(int32_t mode) {
  IKVAPI* api = api_.get();
  return api ? api->lpVtbl->SetClientMode(api, mode) : kInterfaceMissing;
}

int32_t TKVAPI::ExitRecorder() {
  IKVAPI* api = api_.get();
  return api ? api->lpVtbl->ExitRecorder(api) : kInterfaceMissing;
}

// Each missing piece (own folder, library or tool) ends the attempt silently, and the run goes on.
// The call waits for the tool, so registration has finished or failed when it returns.
void RegisterComServer(const std::string& file_name) {
  const std::string own_folder = FolderOf(platform::ExecutablePath());
  if (own_folder.empty()) return;
  const std::string library = own_folder + platform::kPathSeparator + file_name;
  if (!IsFile(library)) return;

  // A regsvr32 beside the program takes precedence; the search path is consulted only when there
  // is none.
  std::string regsvr32 = own_folder + platform::kPathSeparator + "regsvr32";
  if (!IsFile(regsvr32)) regsvr32 = platform::FindOnPath("regsvr32");
  if (regsvr32.empty()) return;
  // Neither a failure to start it nor its exit code is reported.
  (void)platform::RunAndWait(regsvr32, {"regsvr32", "/s", library});
}

// Codes without a text give null, not "" as in PlayerErrorText, so the caller must check before
// using the result.
const char* RecorderErrorText(int32_t result) {
  switch (result) {
    case -1: return "IKVAPI interface was not initialised.";
    case 1: return "KVAPI was unable to locate KV Recorder.";
    case 3: return "KV Recorder is already in the state you are setting it.";
    case 4: return "KV Recorder is sending report.";
    case 5: return "KV Recorder is not recording.";
    case 6: return "KV Recorder was unable to open handle for ulProcessId process.";
    case 7: return "KV Recorder was unable to get process status of ulProcessId process.";
    case 8: return "KV Recorder was unable to load KVAPI.dll.";
    case 9: return "KV Recorder was unable to InitErrorMsgHook at KVAPI.dll.";
    default: return nullptr;
  }
}

// A code without a text prints nothing at all: 2, for instance, passes silently, whereas the
// player's counterpart would print a bare "Error: " line.
void ReportRecorderError(int32_t result) {
  if (const char* text = RecorderErrorText(result)) PrintError(text);
}

}  // namespace kvcmd
