// What every in-process server of this project shares: one static class factory per server that
// hands out the server's objects, and registration of the library that holds the server.
#pragma once

#include "platform/com.h"

namespace platform {

// Makes one object of the server for the interface `iid` (never null; the factory has checked
// the arguments): S_OK with *out set, E_NOINTERFACE, or E_OUTOFMEMORY.
using CreateServerObject = HRESULT (*)(const IID& iid, void** out);

// A class factory that lives as long as the process: AddRef and Release count nothing.
struct ServerFactory {
  IClassFactory iface;
  CreateServerObject create;
};

// The factory of a server whose objects `create` makes.
ServerFactory MakeServerFactory(CreateServerObject create);

// DllGetClassObject of a server serving the class `served` with `factory`.
HRESULT GetServerClassObject(ServerFactory& factory, const CLSID& served, const CLSID* clsid,
                             const IID* iid, void** out);

// DllRegisterServer: the class entry names the library holding `code_in_library` (any address
// of the server's own code), by the name the loader knows it by, made absolute.
HRESULT RegisterServerLibrary(const CLSID& clsid, const void* code_in_library);

}  // namespace platform
