// KVAPI.dll: the recorder's control server. It implements IKVAPI by slot as a thin client of
// kvrecorder, which it starts from beside itself when a call needs a recorder (a start; a stop
// while a killed recording waits for repair). It links no media library.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "interfaces/kvapi.h"
#include "platform/com.h"
#include "platform/com_server.h"
#include "platform/dynamic_library.h"
#include "recorder/client_process.h"
#include "recorder/control_client.h"
#include "recorder/launch.h"
#include "recorder/recorder_log.h"
#include "recorder/result_codes.h"
#include "recorder/runtime_folder.h"

namespace {

using kv::IKVAPI;
using kv::IKVAPIVtbl;
using namespace kvrec;

constexpr char kSource[] = "KVAPI";
// How long a new recorder may take to open its socket, and a reply may take: a stop waits for
// the movie to be finished and flushed.
constexpr auto kStartupWait = std::chrono::seconds(15);
constexpr int kQuickReplyMs = 30000;
constexpr int kFinishReplyMs = 300000;

std::atomic<ULONG> g_objects{0};

struct Recorder {
  IKVAPI iface;
  std::atomic<ULONG> references{1};
};

// The folder of this library, ending in "/"; empty when unknown.
std::string LibraryFolder() {
  const std::string path = platform::LibraryPathOf(reinterpret_cast<const void*>(&LibraryFolder));
  return path.substr(0, path.rfind('/') + 1);
}

// NUL-terminated UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(const char16_t* text) {
  std::string out;
  for (const char16_t* p = text; *p != u'\0'; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// `path` made absolute against the current folder, "." and ".." folded, without touching the disk.
std::string AbsolutePath(const std::string& path) {
  std::string joined = path;
  if (path.empty() || path[0] != '/') {
    char cwd[4096];
    joined = std::string(getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/") + "/" + path;
  }
  std::string result;
  size_t at = 0;
  while (at <= joined.size()) {
    size_t slash = joined.find('/', at);
    if (slash == std::string::npos) slash = joined.size();
    const std::string part = joined.substr(at, slash - at);
    if (part == "..") {
      const size_t cut = result.rfind('/');
      result.erase(cut == std::string::npos ? 0 : cut);
    } else if (!part.empty() && part != ".") {
      result += "/" + part;
    }
    at = slash + 1;
  }
  return result.empty() ? "/" : result;
}

// A movie waits for a stop: a killed recording's (the journal) or one that ended by itself.
bool MovieWaitsForStop(const RuntimePaths& paths) {
  return access(paths.journal.c_str(), F_OK) == 0 || access(paths.ended.c_str(), F_OK) == 0;
}

// The recorder's answer; when none runs and `start` is set, starts one and asks again.
CallResult Call(const Request& request, bool start, int timeout_ms) {
  const RuntimePaths paths = RuntimePathsFromEnvironment();
  CallResult result;
  // Another account may have made the folder first, with a socket of its own in it.
  const FolderCheck folder = CheckRuntimeFolder(paths);
  if (folder.problem) {
    result.error = "cannot use the runtime folder: " + *folder.problem;
    return result;
  }
  if (folder.missing) {
    result.status = CallStatus::kNoRecorder;
  } else {
    result = CallRecorder(paths.socket, request, timeout_ms);
  }
  if (result.status != CallStatus::kNoRecorder || !start) return result;
  if (const auto problem = PrepareRuntimeFolder(paths)) {
    result.status = CallStatus::kFailed;
    result.error = "cannot use the runtime folder: " + *problem;
    return result;
  }
  const std::string program = LibraryFolder() + "kvrecorder";
  const auto deadline = std::chrono::steady_clock::now() + kStartupWait;
  auto next_launch = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::chrono::steady_clock::now() >= next_launch) {
      // Again now and then: a recorder that was just ending may have held the lock.
      const std::string error = LaunchDetached(program);
      if (!error.empty()) {
        result.status = CallStatus::kFailed;
        result.error = error;
        return result;
      }
      next_launch = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    result = CallRecorder(paths.socket, request, timeout_ms);
    if (result.status != CallStatus::kNoRecorder) return result;
  }
  result.status = CallStatus::kFailed;
  result.error = "the recorder " + program + " did not open its control socket";
  return result;
}

// The recorder's result, or 1 (logged) when it could not be reached.
int32_t ResultOf(const CallResult& call) {
  if (call.status == CallStatus::kReplied) return call.reply.result;
  LogLine(LogLevel::kError, kSource, call.error);
  return kUnreachable;
}

ULONG STDMETHODCALLTYPE AddRef(IKVAPI* self) { return ++reinterpret_cast<Recorder*>(self)->references; }

ULONG STDMETHODCALLTYPE Release(IKVAPI* self) {
  auto* object = reinterpret_cast<Recorder*>(self);
  const ULONG count = --object->references;
  if (count == 0) {
    delete object;
    --g_objects;
  }
  return count;
}

HRESULT STDMETHODCALLTYPE QueryInterface(IKVAPI* self, const IID* iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid == nullptr) return E_POINTER;
  if (*iid != IID_IUnknown && *iid != kv::IID_IKVAPI) return E_NOINTERFACE;
  AddRef(self);
  *out = self;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE NotImplemented(IKVAPI*) { return E_NOTIMPL; }
COM_UNUSED_SLOT Unused() { return reinterpret_cast<COM_UNUSED_SLOT>(&NotImplemented); }

HRESULT STDMETHODCALLTYPE StartRecording(IKVAPI*, const char16_t* movie_path, const char16_t* config_path) {
  if (movie_path == nullptr || movie_path[0] == u'\0') return kInvalidArgument;
  Request request{Command::kStart,
                  {AbsolutePath(ToUtf8(movie_path)), Environment("DISPLAY"),
                   Environment("XAUTHORITY")}};
  request.fields.push_back(config_path != nullptr && config_path[0] != u'\0' ? AbsolutePath(ToUtf8(config_path)) : "");
  // The sound comes from the caller's sound server, as the picture from its display.
  request.fields.push_back(Environment("PULSE_SERVER"));
  const int32_t result = ResultOf(Call(request, true, kQuickReplyMs));
  if (result == kFailed) {
    LogLine(LogLevel::kError, kSource,
            "recording could not start; the recorder's log " + LogFilePath() + " tells why");
  }
  return result;
}

HRESULT STDMETHODCALLTYPE StopRecording(IKVAPI*) {
  // A recording whose recorder was killed still has its journal: a new recorder repairs it. One
  // that ended by itself is answered by a new recorder too.
  const bool stale = MovieWaitsForStop(RuntimePathsFromEnvironment());
  const CallResult call = Call({Command::kStop, {}}, stale, kFinishReplyMs);
  if (call.status == CallStatus::kNoRecorder) return kNotRecording;
  return ResultOf(call);
}

// A call that needs a running recorder and means "not recording" without one.
int32_t CallRunning(Command command, bool* recording = nullptr) {
  const CallResult call = Call({command, {}}, false, kQuickReplyMs);
  if (recording != nullptr) *recording = call.status == CallStatus::kReplied && call.reply.recording;
  if (call.status == CallStatus::kNoRecorder) return command == Command::kStatus || command == Command::kExit ? kOk : kNotRecording;
  return ResultOf(call);
}

HRESULT STDMETHODCALLTYPE PauseRecording(IKVAPI*) { return CallRunning(Command::kPause); }
HRESULT STDMETHODCALLTYPE ResumeRecording(IKVAPI*) { return CallRunning(Command::kResume); }

HRESULT STDMETHODCALLTYPE IsRecording(IKVAPI*, uint8_t* recording) {
  if (recording == nullptr) return E_POINTER;
  bool flag = false;
  const int32_t result = CallRunning(Command::kStatus, &flag);
  *recording = flag ? 1 : 0;
  return result;
}

HRESULT STDMETHODCALLTYPE ExitRecorder(IKVAPI*) {
  const CallResult call = Call({Command::kExit, {}}, false, kFinishReplyMs);
  if (call.status == CallStatus::kNoRecorder) return kOk;
  return ResultOf(call);
}

HRESULT STDMETHODCALLTYPE RegisterClient(IKVAPI*, uint32_t process_id) {
  return CheckClientProcess("/proc", process_id, getuid());
}

HRESULT STDMETHODCALLTYPE UnregisterClient(IKVAPI*, uint32_t process_id) {
  return CheckClientProcess("/proc", process_id, getuid());
}

HRESULT STDMETHODCALLTYPE SetClientMode(IKVAPI*, int32_t) { return kOk; }

const IKVAPIVtbl kRecorderVtbl = {
    QueryInterface, AddRef,         Release,        Unused(),        Unused(),       Unused(),
    Unused(),       StartRecording, StopRecording,  Unused(),        RegisterClient, UnregisterClient,
    Unused(),       Unused(),       PauseRecording, ResumeRecording, IsRecording,    Unused(),
    Unused(),       SetClientMode,  ExitRecorder,
};

HRESULT CreateRecorder(const IID& iid, void** out) {
  if (iid != IID_IUnknown && iid != kv::IID_IKVAPI) return E_NOINTERFACE;
  auto* object = new (std::nothrow) Recorder{{&kRecorderVtbl}};
  if (object == nullptr) return E_OUTOFMEMORY;
  ++g_objects;
  *out = &object->iface;
  return S_OK;
}

platform::ServerFactory g_factory = platform::MakeServerFactory(CreateRecorder);

}  // namespace

extern "C" COM_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(const CLSID* clsid,
                                                                   const IID* iid, void** out) {
  return platform::GetServerClassObject(g_factory, kv::CLSID_KVAPI, clsid, iid, out);
}

extern "C" COM_EXPORT HRESULT STDMETHODCALLTYPE DllRegisterServer(void) {
  return platform::RegisterServerLibrary(kv::CLSID_KVAPI,
                                         reinterpret_cast<const void*>(&DllRegisterServer));
}

extern "C" COM_EXPORT HRESULT STDMETHODCALLTYPE DllUnregisterServer(void) {
  return platform::UnregisterInprocServer(kv::CLSID_KVAPI);
}
