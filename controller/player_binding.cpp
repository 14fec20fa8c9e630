/*
 * Forwards player and export calls to one COM object through its C-style function table, and turns
 * result codes into Error lines. The constructor creates the object, so COM must be initialised
 * before then. The methods pass the object as the first argument and hand the result back, leaving
 * it to the caller to report a failure.
 */
#include "controller/player_binding.h"

#include "controller/console_output.h"
#include "controller/recorder_binding.h"

namespace kvcmd {

TKVPLAYERAPI::TKVPLAYERAPI() {
  void* object = nullptr;
  // The returned status is not looked at: a failure leaves `object` null, and the methods then
  // answer kInterfaceMissing. The cast below relies on the interface ID requested here being that
  // of IKVPLAYERAPI.
  platform::CoCreateInstance(kv::CLSID_KVPLAYERAPI, nullptr,
                             CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, kv::IID_IKVPLAYERAPI,
                             &object);
  api_.Reset(static_cast<IKVPLAYERAPI*>(object));
}

int32_t TKVPLAYERAPI::StartPlayer(int32_t first, void* parent_window, int32_t second) {
  IKVPLAYERAPI* api = api_.get();
  return api ? api->lpVtbl->StartPlayer(api, first, parent_window, second) : kInterfaceMissing;
}

int32_t TKVPLAYERAPI::ClosePlayer() {
  IKVPLAYERAPI* api = api_.get();
  return api ? api->lpVtbl->ClosePlayer(api) : kInterfaceMissing;
}

int32_t TKVPLAYERAPI::OpenMovie(const std::string& movie_path) {
  IKVPLAYERAPI* api = api_.get();
  // The server gets a pointer into the caller's string, which is valid for this call but not
  // beyond the string's lifetime.
  return api ? api->lpVtbl->OpenMovie(api, movie_path.c_str()) : kInterfaceMissing;
}

int32_t TKVPLAYERAPI::CloseMovie() {
  IKVPLAYERAPI* api = api_.get();
  return api ? api->lpVtbl->CloseMovie(api) : kInterfaceMissing;
}

int32_t TKVPLAYERAPI::ExportFlash(const std::string& output_path, const std::string& config_path) {
  IKVPLAYERAPI* api = api_.get();
  return api ? api->lpVtbl->ExportFlash(api, output_path.c_str(), config_path.c_str())
             : kInterfaceMissing;
}

int32_t TKVPLAYERAPI::ExportAVI(const std::string& output_path, const std::string& config_path) {
  IKVPLAYERAPI* api = api_.get();
  return api ? api->lpVtbl->ExportAVI(api, output_path.c_str(), config_path.c_str())
             : kInterfaceMissing;
}

int32_t TKVPLAYERAPI::ExportWMV(const std::string& output_path, const std::string& config_path) {
  IKVPLAYERAPI* api = api_.get();
  return api ? api->lpVtbl->ExportWMV(api, output_path.c_str(), config_path.c_str())
             : kInterfaceMissing;
}

const char* PlayerErrorText(int32_t result) {
  switch (result) {
    case -1: return "IKVAPI interface was not initialised.";
    case 1: return "Generic KVAPI error occured.";
    case 101: return "KVAPI was unable to locate KV Player.";
    case 102: return "KVAPI was unable to run KV Player.";
    case 103: return "KVAPI was unable to process command.";
    case 104: return "KVAPI: Player is not running.";
    case 105: return "KVAPI is not executing a command.";
    case 106: return "KVAPI - incorrect Kavrel version.";
    case 110: return "The movie uses newer format.";
    // An empty text instead of null lets ReportPlayerError print without a check.
    default: return "";
  }
}

// Success is not filtered out: 0 would print a bare "Error: " line, so call this only for a
// non-zero result.
void ReportPlayerError(int32_t result) { PrintError(PlayerErrorText(result)); }

}  // namespace kvcmd
