/*
 * Gives a server library its class factory and its registration. GetServerClassObject checks the
 * class id and hands out the factory's interface; a client's CreateInstance call then goes through
 * the method table to the server's own create function. The factory is not reference counted, so
 * it must stay in place as long as a client may hold its pointer.
 */
#include "platform/com_server.h"

#include "platform/dynamic_library.h"

namespace platform {
namespace {

// Valid because iface is the first member of ServerFactory, so both have the same address; it has
// to stay first.
ServerFactory* Self(IClassFactory* iface) { return reinterpret_cast<ServerFactory*>(iface); }

HRESULT STDMETHODCALLTYPE FactoryQueryInterface(IClassFactory* self, const IID* iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid == nullptr) return E_POINTER;
  // One pointer serves both ids, since the IClassFactory table begins with the three IUnknown
  // slots.
  if (*iid != IID_IUnknown && *iid != IID_IClassFactory) return E_NOINTERFACE;
  *out = self;
  return S_OK;
}
// Fixed counts that never reach 0, so no Release appears to destroy the factory.
ULONG STDMETHODCALLTYPE FactoryAddRef(IClassFactory*) { return 2; }
ULONG STDMETHODCALLTYPE FactoryRelease(IClassFactory*) { return 1; }

HRESULT STDMETHODCALLTYPE FactoryCreateInstance(IClassFactory* self, void* outer, const IID* iid,
                                                void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid == nullptr) return E_POINTER;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  // At this point *out is already null, so a create function that fails without touching it leaves
  // null behind.
  return Self(self)->create(*iid, out);
}
HRESULT STDMETHODCALLTYPE FactoryLockServer(IClassFactory*, BOOL) { return S_OK; }

// The order must match the slots of IClassFactoryVtbl, as clients call by position.
const IClassFactoryVtbl kFactoryVtbl = {FactoryQueryInterface, FactoryAddRef, FactoryRelease,
                                        FactoryCreateInstance, FactoryLockServer};

}  // namespace

ServerFactory MakeServerFactory(CreateServerObject create) { return {{&kFactoryVtbl}, create}; }

HRESULT GetServerClassObject(ServerFactory& factory, const CLSID& served, const CLSID* clsid,
                             const IID* iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (clsid == nullptr || iid == nullptr) return E_POINTER;
  if (*clsid != served) return CLASS_E_CLASSNOTAVAILABLE;
  return FactoryQueryInterface(&factory.iface, iid, out);
}

HRESULT RegisterServerLibrary(const CLSID& clsid, const void* code_in_library) {
  const std::string library = LibraryPathOf(code_in_library);
  // An empty path means the library could not be determined, so no entry is written.
  if (library.empty()) return SELFREG_E_CLASS;
  return RegisterInprocServer(clsid, library);
}

}  // namespace platform
