// KVPLAYERAPI.dll: the player and export server. IKVPLAYERAPI by slot; each call checks the
// player's state, does its work in the caller's thread and returns the player's result code.
// Every failure is logged with its reason (player_log.h).
#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "interfaces/kvplayerapi.h"
#include "media/av_owners.h"
#include "platform/com.h"
#include "platform/com_server.h"
#include "player/exporter.h"
#include "player/movie_reader.h"
#include "player/player_log.h"
#include "player/status.h"

namespace {

using kv::IKVPLAYERAPI;
using kv::IKVPLAYERAPIVtbl;
using player::Log;
using player::LogLevel;
using player::Status;

// `started` and `movie_path` are read and changed by the calls only while `lock` is held. The
// reference count is atomic instead, so AddRef and Release never wait for a call that is busy with
// an export.
struct Player {
  // Has to stay the first member: Self casts the interface pointer straight back to a Player,
  // which works only while both have the same address.
  IKVPLAYERAPI iface;
  std::atomic<ULONG> references{1};
  std::mutex lock;  // one call at a time per player
  bool started = false;
  // Empty while no movie is open. It is set only after OpenMovie could read the movie, and cleared
  // by CloseMovie, ClosePlayer and a failed OpenMovie.
  std::optional<std::string> movie_path;
};

Player* Self(IKVPLAYERAPI* iface) { return reinterpret_cast<Player*>(iface); }

// Turns a Status into the call's return value and logs it on the way if it is a failure. The
// player's codes are positive (104 for a player that is not started), so COM's FAILED() does not
// notice them; a caller has to compare with 0.
int32_t Report(const char* entry, const Status& status) {
  if (!status.ok()) {
    Log(LogLevel::kError, std::string(entry) + " -> " + std::to_string(status.code()) + ": " +
                              status.reason());
  }
  return status.code();
}

Status NotRunning() { return {player::kPlayerNotRunning, "the player is not started"}; }

HRESULT STDMETHODCALLTYPE QueryInterface(IKVPLAYERAPI* self, const IID* iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid == nullptr) return E_POINTER;
  if (*iid != IID_IUnknown && *iid != kv::IID_IKVPLAYERAPI) return E_NOINTERFACE;
  // The pointer handed out owns a reference of its own, which the caller gives back through
  // Release.
  ++Self(self)->references;
  *out = self;
  return S_OK;
}

ULONG STDMETHODCALLTYPE AddRef(IKVPLAYERAPI* self) { return ++Self(self)->references; }

ULONG STDMETHODCALLTYPE Release(IKVPLAYERAPI* self) {
  // The count is kept in a local because the object may be gone by the return. The atomic
  // decrement lets just one thread see zero and delete.
  ULONG count = --Self(self)->references;
  if (count == 0) delete Self(self);
  return count;
}

// Slots the controller never calls.
HRESULT STDMETHODCALLTYPE NotImplemented(IKVPLAYERAPI*) { return E_NOTIMPL; }

// The arguments are ignored. Starting a player that already runs changes nothing, and a movie that
// is open stays open.
HRESULT STDMETHODCALLTYPE StartPlayer(IKVPLAYERAPI* self, int32_t, void*, int32_t) {
  Player* p = Self(self);
  std::lock_guard<std::mutex> hold(p->lock);
  p->started = true;
  return 0;
}

// Also forgets the movie, so after the next StartPlayer an export needs a new OpenMovie first.
HRESULT STDMETHODCALLTYPE ClosePlayer(IKVPLAYERAPI* self) {
  Player* p = Self(self);
  std::lock_guard<std::mutex> hold(p->lock);
  if (!p->started) return Report("ClosePlayer", NotRunning());
  p->started = false;
  p->movie_path.reset();
  return 0;
}

HRESULT STDMETHODCALLTYPE OpenMovie(IKVPLAYERAPI* self, const char* movie_path) {
  if (movie_path == nullptr) return E_POINTER;
  Player* p = Self(self);
  std::lock_guard<std::mutex> hold(p->lock);
  if (!p->started) return Report("OpenMovie", NotRunning());
  // The movie is checked now and read afresh by each export.
  std::unique_ptr<player::MovieReader> reader;
  Status status = player::MovieReader::Open(movie_path, &reader);
  if (!status.ok()) {
    p->movie_path.reset();  // never export a movie other than the one asked for
    return Report("OpenMovie", status);
  }
  p->movie_path = movie_path;
  return 0;
}

HRESULT STDMETHODCALLTYPE CloseMovie(IKVPLAYERAPI* self) {
  Player* p = Self(self);
  std::lock_guard<std::mutex> hold(p->lock);
  if (!p->started) return Report("CloseMovie", NotRunning());
  if (!p->movie_path) return Report("CloseMovie", player::Fail("no movie is open"));
  p->movie_path.reset();
  return 0;
}

// The common body of the three export slots; `entry` is the name the log line gets. The lock is
// held until ExportMovie returns, so any other call that needs the player's state, ClosePlayer
// included, waits for the export to end. Null paths are turned away before the lock and without a
// log line.
HRESULT Export(IKVPLAYERAPI* self, player::ExportKind kind, const char* entry,
               const char* output_path, const char* config_path) {
  if (output_path == nullptr || config_path == nullptr) return E_POINTER;
  Player* p = Self(self);
  std::lock_guard<std::mutex> hold(p->lock);
  if (!p->started) return Report(entry, NotRunning());
  if (!p->movie_path) return Report(entry, player::Fail("no movie is open"));
  return Report(entry, player::ExportMovie(kind, *p->movie_path, output_path, config_path));
}

HRESULT STDMETHODCALLTYPE ExportFlash(IKVPLAYERAPI* self, const char* output_path,
                                      const char* config_path) {
  return Export(self, player::ExportKind::kFlash, "ExportFlash", output_path, config_path);
}

HRESULT STDMETHODCALLTYPE ExportAVI(IKVPLAYERAPI* self, const char* output_path,
                                    const char* config_path) {
  return Export(self, player::ExportKind::kAvi, "ExportAVI", output_path, config_path);
}

HRESULT STDMETHODCALLTYPE ExportWMV(IKVPLAYERAPI* self, const char* output_path,
                                    const char* config_path) {
  return Export(self, player::ExportKind::kWmv, "ExportWMV", output_path, config_path);
}

COM_UNUSED_SLOT Unused() { return reinterpret_cast<COM_UNUSED_SLOT>(&NotImplemented); }

// The order is the binary interface: a caller finds a method by its position alone. Counted from
// 0, OpenMovie is slot 9, ExportFlash 11, ExportAVI 16 and ExportWMV 20, so an entry may be
// replaced but not inserted or removed.
const IKVPLAYERAPIVtbl kPlayerVtbl = {
    QueryInterface, AddRef,      Release,   Unused(),    Unused(),    Unused(),   Unused(),
    StartPlayer,    ClosePlayer, OpenMovie, CloseMovie,  ExportFlash, Unused(),   Unused(),
    Unused(),       Unused(),    ExportAVI, Unused(),    Unused(),    Unused(),   ExportWMV,
};

// The new player starts with one reference, which passes to the caller with `*out`, so there is no
// AddRef here. Both accepted interface ids get the same pointer.
HRESULT CreatePlayer(const IID& iid, void** out) {
  if (iid != IID_IUnknown && iid != kv::IID_IKVPLAYERAPI) return E_NOINTERFACE;
  // libav's own messages would land on the caller's console; the player logs its own reasons.
  av_log_set_level(AV_LOG_QUIET);
  // The values follow the order of Player's members. With nothrow, a failed allocation becomes
  // E_OUTOFMEMORY rather than an exception crossing the COM boundary.
  auto* created = new (std::nothrow) Player{{&kPlayerVtbl}, {1}, {}, false, std::nullopt};
  if (created == nullptr) return E_OUTOFMEMORY;
  *out = &created->iface;
  return S_OK;
}

platform::ServerFactory g_factory = platform::MakeServerFactory(CreatePlayer);

}  // namespace

HRESULT STDMETHODCALLTYPE DllGetClassObject(const CLSID* clsid, const IID* iid, void** out) {
  return platform::GetServerClassObject(g_factory, kv::CLSID_KVPLAYERAPI, clsid, iid, out);
}

HRESULT STDMETHODCALLTYPE DllRegisterServer(void) {
  return platform::RegisterServerLibrary(kv::CLSID_KVPLAYERAPI,
                                         reinterpret_cast<const void*>(&DllRegisterServer));
}

HRESULT STDMETHODCALLTYPE DllUnregisterServer(void) {
  return platform::UnregisterInprocServer(kv::CLSID_KVPLAYERAPI);
}
