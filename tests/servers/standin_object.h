// IUnknown of a stand-in object, shared by both servers: the reference count, QueryInterface
// for IUnknown and the object's own interface, and a logged stub for every slot the
// controller must never call.
#pragma once

#include <atomic>
#include <string>

#include "platform/com.h"
#include "standin_support.h"

namespace standin {

// `Object` begins with its interface `Iface` and has a std::atomic<ULONG> `references`; calls
// are logged under `kServer`, and QueryInterface answers IUnknown and `kIid`.
template <class Object, class Iface, const char* kServer, const IID& kIid>
struct UnknownOf {
  static Object* Self(Iface* iface) { return reinterpret_cast<Object*>(iface); }

  static ULONG STDMETHODCALLTYPE AddRef(Iface* self) {
    ULONG count = ++Self(self)->references;
    Log(std::string(kServer) + " AddRef -> " + std::to_string(count));
    return count;
  }

  static ULONG STDMETHODCALLTYPE Release(Iface* self) {
    ULONG count = --Self(self)->references;
    Log(std::string(kServer) + " Release -> " + std::to_string(count));
    if (count == 0) delete Self(self);
    return count;
  }

  static HRESULT STDMETHODCALLTYPE QueryInterface(Iface* self, const IID* iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return Call(kServer, "QueryInterface", GuidText(*iid), [&]() -> int32_t {
      if (*iid != IID_IUnknown && *iid != kIid) return E_NOINTERFACE;
      ++Self(self)->references;
      *out = self;
      return S_OK;
    });
  }

  // A slot the controller must never call: the log shows which one was called.
  template <int kSlot>
  static HRESULT STDMETHODCALLTYPE Unused(Iface*) {
    Log(std::string(kServer) + " Slot" + std::to_string(kSlot) + " -> " + std::to_string(E_NOTIMPL));
    return E_NOTIMPL;
  }
  template <int kSlot>
  static COM_UNUSED_SLOT UnusedSlot() {
    return reinterpret_cast<COM_UNUSED_SLOT>(&Unused<kSlot>);
  }
};

}  // namespace standin
