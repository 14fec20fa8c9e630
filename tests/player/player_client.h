// The player's tests drive the real KVPLAYERAPI.dll as its callers do: loaded with dlopen, its
// object made through DllGetClassObject, every call by slot.
#pragma once

#include <dlfcn.h>

#include <string>

#include "interfaces/kvplayerapi.h"

namespace playertest {

class PlayerClient {
 public:
  // Loads the library at `library` (KV_PLAYER_DLL by default) and makes one player object.
  explicit PlayerClient(const std::string& library = KV_PLAYER_DLL) {
    handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    auto get = reinterpret_cast<PFN_DllGetClassObject>(dlsym(handle_, "DllGetClassObject"));
    IClassFactory* factory = nullptr;
    if (get == nullptr ||
        get(&kv::CLSID_KVPLAYERAPI, &IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) {
      return;
    }
    factory->lpVtbl->CreateInstance(factory, nullptr, &kv::IID_IKVPLAYERAPI,
                                    reinterpret_cast<void**>(&api_));
    factory->lpVtbl->Release(factory);
  }
  ~PlayerClient() {
    if (api_ != nullptr) api_->lpVtbl->Release(api_);
    // The library stays loaded, as CoCreateInstance leaves it.
  }
  PlayerClient(const PlayerClient&) = delete;
  PlayerClient& operator=(const PlayerClient&) = delete;

  bool ok() const { return api_ != nullptr; }
  kv::IKVPLAYERAPI* api() { return api_; }

  int32_t Start() { return api_->lpVtbl->StartPlayer(api_, 0, nullptr, 1); }
  int32_t Close() { return api_->lpVtbl->ClosePlayer(api_); }
  int32_t Open(const std::string& movie) { return api_->lpVtbl->OpenMovie(api_, movie.c_str()); }
  int32_t CloseMovie() { return api_->lpVtbl->CloseMovie(api_); }
  int32_t ExportAVI(const std::string& out, const std::string& config = "") {
    return api_->lpVtbl->ExportAVI(api_, out.c_str(), config.c_str());
  }
  int32_t ExportWMV(const std::string& out, const std::string& config = "") {
    return api_->lpVtbl->ExportWMV(api_, out.c_str(), config.c_str());
  }
  int32_t ExportFlash(const std::string& out, const std::string& config = "") {
    return api_->lpVtbl->ExportFlash(api_, out.c_str(), config.c_str());
  }

 private:
  void* handle_ = nullptr;
  kv::IKVPLAYERAPI* api_ = nullptr;
};

}  // namespace playertest
