// Stand-in for the player and export server KVPLAYERAPI.dll: implements IKVPLAYERAPI by slot,
// logs every call, lets the test choose each result, and writes each export's output file.
// See README.md for the controls.
#include <atomic>
#include <optional>
#include <string>

#include "interfaces/kvplayerapi.h"
#include "standin_object.h"
#include "standin_support.h"

namespace {

using kv::IKVPLAYERAPI;
using kv::IKVPLAYERAPIVtbl;

// Passed to UnknownOf as a template argument, which requires a named array with static storage. It
// also prefixes the log lines.
constexpr char kServer[] = "KVPLAYERAPI";

// The player's own result codes.
constexpr int32_t kCannotProcess = 103;
// The methods test for a running player before they look at the movie, so 104 takes precedence
// over 103.
constexpr int32_t kPlayerNotRunning = 104;

// State lives in the object and ends with it, unlike the recorder's, which can outlast the
// process. `movie_path` has a value only while `started` is true: OpenMovie requires a running
// player and ClosePlayer clears both. `iface` must stay first for the cast in Self.
struct Player {
  IKVPLAYERAPI iface;
  std::atomic<ULONG> references{1};
  bool started = false;
  std::optional<std::string> movie_path;
};

using Unknown = standin::UnknownOf<Player, IKVPLAYERAPI, kServer, kv::IID_IKVPLAYERAPI>;
constexpr auto AddRef = &Unknown::AddRef;
constexpr auto QueryInterface = &Unknown::QueryInterface;
constexpr auto Release = &Unknown::Release;
constexpr auto Self = &Unknown::Self;
template <int kSlot>
COM_UNUSED_SLOT UnusedSlot() {
  return Unknown::UnusedSlot<kSlot>();
}

// The window handle is logged as a decimal number, with null as 0, so a call might be logged as
// "KVPLAYERAPI StartPlayer 1 0 2 -> 0". Starting a running player succeeds again and keeps its
// open movie.
HRESULT STDMETHODCALLTYPE StartPlayer(IKVPLAYERAPI* self, int32_t first, void* parent_window,
                                      int32_t second) {
  std::string args = std::to_string(first) + " " +
                     std::to_string(reinterpret_cast<uintptr_t>(parent_window)) + " " +
                     std::to_string(second);
  // A chosen error result skips this work, so the player stays stopped and a following OpenMovie
  // returns 104.
  return standin::Call(kServer, "StartPlayer", args, [&] {
    Self(self)->started = true;
    return 0;
  });
}

// Closing the player also drops the open movie, so after a restart OpenMovie is needed again
// before an export.
HRESULT STDMETHODCALLTYPE ClosePlayer(IKVPLAYERAPI* self) {
  return standin::Call(kServer, "ClosePlayer", "", [&]() -> int32_t {
    Player* player = Self(self);
    if (!player->started) return kPlayerNotRunning;
    player->started = false;
    player->movie_path.reset();
    return 0;
  });
}

// Only the file's existence is checked, not its content, and a folder does not count as a file.
// Opening a second movie replaces the first without a CloseMovie between them; a failed call keeps
// the movie that was open.
HRESULT STDMETHODCALLTYPE OpenMovie(IKVPLAYERAPI* self, const char* movie_path) {
  return standin::Call(kServer, "OpenMovie", standin::Quote(movie_path), [&]() -> int32_t {
    Player* player = Self(self);
    if (movie_path == nullptr) return E_POINTER;
    if (!player->started) return kPlayerNotRunning;
    if (!standin::FileExists(movie_path)) return kCannotProcess;
    player->movie_path = movie_path;
    return 0;
  });
}

// The player keeps running, so another movie can be opened at once. A second CloseMovie returns
// 103.
HRESULT STDMETHODCALLTYPE CloseMovie(IKVPLAYERAPI* self) {
  return standin::Call(kServer, "CloseMovie", "", [&]() -> int32_t {
    Player* player = Self(self);
    if (!player->started) return kPlayerNotRunning;
    if (!player->movie_path) return kCannotProcess;
    player->movie_path.reset();
    return 0;
  });
}

// Writes the open movie "converted" to `format` into `output_path`.
HRESULT Export(IKVPLAYERAPI* self, const char* entry, const char* format, const char* output_path,
               const char* config_path) {
  // Quoted up front because Quote accepts null, so a call with a missing path is still logged in
  // full before it gets E_POINTER.
  std::string args = standin::Quote(output_path) + " " + standin::Quote(config_path);
  return standin::Call(kServer, entry, args, [&]() -> int32_t {
    Player* player = Self(self);
    if (output_path == nullptr || config_path == nullptr) return E_POINTER;
    if (!player->started) return kPlayerNotRunning;
    if (!player->movie_path) return kCannotProcess;
    std::string content = std::string("KV stand-in ") + format + " export\nmovie: " +
                          standin::QuoteBytes(*player->movie_path) +
                          "\nconfig: " + standin::Quote(config_path) + "\n";
    // An output file that cannot be written gives the same 103 as an export without an open movie.
    return standin::WriteFile(output_path, content) ? 0 : kCannotProcess;
  });
}

// `entry` is the name in the log and in the variable that chooses a result, here
// KV_STANDIN_RESULT_ExportFlash; `format` appears only in the output file.
HRESULT STDMETHODCALLTYPE ExportFlash(IKVPLAYERAPI* self, const char* output_path,
                                      const char* config_path) {
  return Export(self, "ExportFlash", "Flash", output_path, config_path);
}

HRESULT STDMETHODCALLTYPE ExportAVI(IKVPLAYERAPI* self, const char* output_path,
                                    const char* config_path) {
  return Export(self, "ExportAVI", "AVI", output_path, config_path);
}

HRESULT STDMETHODCALLTYPE ExportWMV(IKVPLAYERAPI* self, const char* output_path,
                                    const char* config_path) {
  return Export(self, "ExportWMV", "WMV", output_path, config_path);
}

// Callers reach the methods by position, so the order is fixed: StartPlayer is slot 7, OpenMovie
// 9, ExportFlash 11, ExportAVI 16 and ExportWMV 20. The gaps hold logging stubs that return
// E_NOTIMPL, each numbered by its own position.
const IKVPLAYERAPIVtbl kPlayerVtbl = {
    QueryInterface,   AddRef,           Release,          UnusedSlot<3>(),  UnusedSlot<4>(),
    UnusedSlot<5>(),  UnusedSlot<6>(),  StartPlayer,      ClosePlayer,      OpenMovie,
    CloseMovie,       ExportFlash,      UnusedSlot<12>(), UnusedSlot<13>(), UnusedSlot<14>(),
    UnusedSlot<15>(), ExportAVI,        UnusedSlot<17>(), UnusedSlot<18>(), UnusedSlot<19>(),
    ExportWMV,
};

// The interface is checked before anything is allocated, so a refusal leaves nothing to free. The
// count of 1 is the caller's reference; the player begins stopped, with no movie.
HRESULT CreatePlayer(const IID* iid, void** out) {
  if (*iid != IID_IUnknown && *iid != kv::IID_IKVPLAYERAPI) return E_NOINTERFACE;
  auto* player = new Player{{&kPlayerVtbl}, {1}, false, std::nullopt};
  *out = &player->iface;
  return S_OK;
}

// Static, since the factory's AddRef and Release do no counting and it must live as long as the
// library.
standin::Factory g_factory = {{&standin::kFactoryVtbl}, kServer, CreatePlayer};

}  // namespace

HRESULT STDMETHODCALLTYPE DllGetClassObject(const CLSID* clsid, const IID* iid, void** out) {
  return standin::GetClassObject(&g_factory, kv::CLSID_KVPLAYERAPI, clsid, iid, out);
}

HRESULT STDMETHODCALLTYPE DllRegisterServer(void) {
  // Looks up the library through the address of this very function, and before the call, so the
  // path is logged whatever the result.
  std::string path = standin::LibraryPathOf(reinterpret_cast<const void*>(&DllRegisterServer));
  return standin::Call(kServer, "DllRegisterServer", standin::QuoteBytes(path), [&] {
    return standin::WriteRegistryEntry(kv::CLSID_KVPLAYERAPI, path);
  });
}

HRESULT STDMETHODCALLTYPE DllUnregisterServer(void) {
  return standin::Call(kServer, "DllUnregisterServer", "",
                       [] { return standin::RemoveRegistryEntry(kv::CLSID_KVPLAYERAPI); });
}
