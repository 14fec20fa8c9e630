// Stand-in for the recorder's control server KVAPI.dll: implements IKVAPI by slot, logs every
// call, lets the test choose each result, keeps the recording state in a folder so that it
// survives from one controller process to the next, and writes the movie when recording stops.
// See README.md for the controls.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "interfaces/kvapi.h"
#include "standin_object.h"
#include "standin_support.h"

namespace {

using kv::IKVAPI;
using kv::IKVAPIVtbl;
namespace fs = std::filesystem;

// A named array rather than a literal, because it is also a template argument of UnknownOf, and a
// string literal cannot be one. It starts this server's log lines.
constexpr char kServer[] = "KVAPI";

// The methods set `paused` only during a recording, and both starting and stopping clear it. An
// empty `config_path` optional means that the caller passed null, which is kept apart from an
// empty path.
struct RecorderState {
  bool recording = false;
  bool paused = false;
  std::string movie_path;
  std::optional<std::string> config_path;
};

// The state when no state folder is named: it lasts as long as the process.
RecorderState g_memory_state;

// The two flags are stored as the mere presence of a file, the two paths as file contents. A
// paused recording started with a null config therefore has recording, paused and movie_path but
// no config_path. A missing movie_path file leaves the path empty.
RecorderState LoadState() {
  const std::string folder = standin::StateFolder();
  if (folder.empty()) return g_memory_state;
  RecorderState state;
  state.recording = standin::FileExists(folder + "/recording");
  state.paused = standin::FileExists(folder + "/paused");
  standin::ReadFile(folder + "/movie_path", &state.movie_path);
  std::string config;
  if (standin::ReadFile(folder + "/config_path", &config)) state.config_path = config;
  return state;
}

// Removing a file that does not exist is not an error, so SaveState can call this without knowing
// what an earlier state left behind.
void SetFile(const std::string& path, bool present, const std::string& bytes = {}) {
  std::error_code ec;
  if (present) standin::WriteFile(path, bytes);
  else fs::remove(path, ec);
}

// Brings all four files in line with `state`, deleting those that no longer apply; a leftover file
// would be read by the next LoadState as a flag or path still in force.
void SaveState(const RecorderState& state) {
  const std::string folder = standin::StateFolder();
  if (folder.empty()) {
    g_memory_state = state;
    return;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  SetFile(folder + "/recording", state.recording);
  SetFile(folder + "/paused", state.paused);
  SetFile(folder + "/movie_path", true, state.movie_path);
  SetFile(folder + "/config_path", state.config_path.has_value(), state.config_path.value_or(""));
}

// The recorder's own result codes.
constexpr int32_t kAlreadyInState = 3;
// Both codes are positive, so a COM check that looks only at the sign takes them for success; a
// caller has to compare with 0.
constexpr int32_t kNotRecording = 5;

// `iface` must stay the first member, because Self casts the interface pointer straight to the
// object. The count starts at 1 for the reference that CreateRecorder hands out.
struct Recorder {
  IKVAPI iface;
  std::atomic<ULONG> references{1};
};

using Unknown = standin::UnknownOf<Recorder, IKVAPI, kServer, kv::IID_IKVAPI>;
constexpr auto AddRef = &Unknown::AddRef;
constexpr auto QueryInterface = &Unknown::QueryInterface;
constexpr auto Release = &Unknown::Release;
constexpr auto Self = &Unknown::Self;
// A member template cannot be bound to a constant like the functions above, so this wrapper passes
// the slot number on.
template <int kSlot>
COM_UNUSED_SLOT UnusedSlot() {
  return Unknown::UnusedSlot<kSlot>();
}

// Only stores the state; the movie file is written by StopRecording. The arguments are quoted
// before the call, so they are logged even when a chosen result keeps the work from running, and
// then the state stays as it was. Starting during a recording returns 3 and keeps the first
// recording's paths.
HRESULT STDMETHODCALLTYPE StartRecording(IKVAPI*, const char16_t* movie_path,
                                         const char16_t* config_path) {
  std::string args = standin::Quote(movie_path) + " " + standin::Quote(config_path);
  return standin::Call(kServer, "StartRecording", args, [&]() -> int32_t {
    if (movie_path == nullptr) return E_POINTER;
    RecorderState state = LoadState();
    if (state.recording) return kAlreadyInState;
    state.recording = true;
    state.paused = false;
    state.movie_path = standin::ToUtf8(movie_path);
    // The loaded state may still hold the config path of the previous recording. Without the
    // reset, a start with a null config would report that old path in its movie.
    state.config_path.reset();
    if (config_path != nullptr) state.config_path = standin::ToUtf8(config_path);
    SaveState(state);
    return 0;
  });
}

// The movie is written before the state changes, so if writing fails the recording is still on and
// can be stopped again. The movie text shows the config path in quotes, or a bare null when none
// was given. A paused recording can be stopped too.
HRESULT STDMETHODCALLTYPE StopRecording(IKVAPI*) {
  return standin::Call(kServer, "StopRecording", "", []() -> int32_t {
    RecorderState state = LoadState();
    if (!state.recording) return kNotRecording;
    std::string movie = "KV stand-in movie\nrecorder config: " +
                        (state.config_path ? standin::QuoteBytes(*state.config_path) : "null") +
                        "\n";
    if (!standin::WriteFile(state.movie_path, movie)) return E_FAIL;
    state.recording = false;
    state.paused = false;
    SaveState(state);
    return 0;
  });
}

HRESULT STDMETHODCALLTYPE RegisterClient(IKVAPI*, uint32_t process_id) {
  return standin::Call(kServer, "RegisterClient", std::to_string(process_id), [] { return 0; });
}

HRESULT STDMETHODCALLTYPE UnregisterClient(IKVAPI*, uint32_t process_id) {
  return standin::Call(kServer, "UnregisterClient", std::to_string(process_id), [] { return 0; });
}

// The recording check comes first: with no recording the result is 5, and only a second pause
// within a recording gives 3.
HRESULT STDMETHODCALLTYPE PauseRecording(IKVAPI*) {
  return standin::Call(kServer, "PauseRecording", "", []() -> int32_t {
    RecorderState state = LoadState();
    if (!state.recording) return kNotRecording;
    if (state.paused) return kAlreadyInState;
    state.paused = true;
    SaveState(state);
    return 0;
  });
}

// Mirror of PauseRecording: resuming a recording that is not paused returns 3.
HRESULT STDMETHODCALLTYPE ResumeRecording(IKVAPI*) {
  return standin::Call(kServer, "ResumeRecording", "", []() -> int32_t {
    RecorderState state = LoadState();
    if (!state.recording) return kNotRecording;
    if (!state.paused) return kAlreadyInState;
    state.paused = false;
    SaveState(state);
    return 0;
  });
}

// The flag is written whatever the result, so a test can combine an error with either flag.
HRESULT STDMETHODCALLTYPE IsRecording(IKVAPI*, uint8_t* recording) {
  if (recording == nullptr) {
    return standin::Call(kServer, "IsRecording", "null", [] { return E_POINTER; });
  }
  // A number in this variable overrides the stored state, with any non-zero value meaning 1. If it
  // is unset, empty or not a number, the stored state decides.
  std::optional<int32_t> chosen_flag = standin::EnvNumber("KV_STANDIN_RECORDING");
  bool flag = chosen_flag ? *chosen_flag != 0 : LoadState().recording;
  *recording = flag ? 1 : 0;
  // The flag is logged after the result, as in "KVAPI IsRecording -> 0 recording=1".
  return standin::Call(kServer, "IsRecording", "", [] { return 0; },
                       std::string("recording=") + (flag ? "1" : "0"));
}

HRESULT STDMETHODCALLTYPE SetClientMode(IKVAPI*, int32_t mode) {
  return standin::Call(kServer, "SetClientMode", std::to_string(mode), [] { return 0; });
}

HRESULT STDMETHODCALLTYPE ExitRecorder(IKVAPI*) {
  return standin::Call(kServer, "ExitRecorder", "", [] { return 0; });
}

// The position in this table is the contract with the caller, so entries may not move:
// StartRecording is slot 7, RegisterClient 10, PauseRecording 14, IsRecording 16 and ExitRecorder
// 20. The number given to each UnusedSlot must equal its position, or the log names the wrong
// slot.
const IKVAPIVtbl kRecorderVtbl = {
    QueryInterface,  AddRef,          Release,          UnusedSlot<3>(),   UnusedSlot<4>(),
    UnusedSlot<5>(), UnusedSlot<6>(), StartRecording,   StopRecording,     UnusedSlot<9>(),
    RegisterClient,  UnregisterClient, UnusedSlot<12>(), UnusedSlot<13>(),  PauseRecording,
    ResumeRecording, IsRecording,     UnusedSlot<17>(), UnusedSlot<18>(),  SetClientMode,
    ExitRecorder,
};

// FactoryCreateInstance has already checked `out` and set it to null, so a refused interface
// leaves null there. The new object's single reference belongs to the caller, whose last Release
// deletes it.
HRESULT CreateRecorder(const IID* iid, void** out) {
  if (*iid != IID_IUnknown && *iid != kv::IID_IKVAPI) return E_NOINTERFACE;
  auto* recorder = new Recorder{{&kRecorderVtbl}};
  *out = &recorder->iface;
  return S_OK;
}

standin::Factory g_factory = {{&standin::kFactoryVtbl}, kServer, CreateRecorder};

}  // namespace

HRESULT STDMETHODCALLTYPE DllGetClassObject(const CLSID* clsid, const IID* iid, void** out) {
  return standin::GetClassObject(&g_factory, kv::CLSID_KVAPI, clsid, iid, out);
}

HRESULT STDMETHODCALLTYPE DllRegisterServer(void) {
  // The function's own address identifies the library that contains it, so the entry names the
  // file actually loaded.
  std::string path = standin::LibraryPathOf(reinterpret_cast<const void*>(&DllRegisterServer));
  return standin::Call(kServer, "DllRegisterServer", standin::QuoteBytes(path), [&] {
    return standin::WriteRegistryEntry(kv::CLSID_KVAPI, path);
  });
}

HRESULT STDMETHODCALLTYPE DllUnregisterServer(void) {
  return standin::Call(kServer, "DllUnregisterServer", "",
                       [] { return standin::RemoveRegistryEntry(kv::CLSID_KVAPI); });
}
