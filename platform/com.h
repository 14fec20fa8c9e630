// In-process component objects: the binary interface shared with server libraries, and the
// client side that finds, loads and creates their objects.
//
// The binary part (types, method tables, entry points) is plain C, so a server library can be
// written in C or C++ against this header alone, without linking anything of this project.
//
// Binary rules:
//   - HRESULT is int32_t: 0 (S_OK) success, 1 (S_FALSE) success with a "no", failures negative.
//   - An interface pointer points to an object whose first member points to its method table:
//     an array of function pointers in the platform's C calling convention, each taking the
//     interface pointer first. Slots 0-2 of every table are QueryInterface, AddRef, Release.
//   - Wide strings are NUL-terminated UTF-16 (char16_t), narrow strings UTF-8.
//
// A server library is a shared object exporting, with C linkage, DllGetClassObject,
// DllRegisterServer and DllUnregisterServer (declared below).
//
// Registry: a class is registered for the user when the text file
//     <user data>/com/CLSID/{CLSID}/InprocServer32
// holds the absolute path of its library on its first line. <user data> is $XDG_DATA_HOME when
// set and absolute, else $HOME/.local/share; {CLSID} is the class id as GuidToString writes it.
// DllRegisterServer writes that file (creating the folders), DllUnregisterServer removes it.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The calling convention of every method and entry point: the platform's C convention, and
// the system's COM convention on Windows.
#if defined(_WIN32)
#define STDMETHODCALLTYPE __stdcall
#else
#define STDMETHODCALLTYPE
#endif

// Marks the entry points that a server library exports.
#if defined(_WIN32)
#define COM_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define COM_EXPORT __attribute__((visibility("default")))
#else
#define COM_EXPORT
#endif

#ifdef __cplusplus
#define COM_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#define COM_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
extern "C" {
#else
#define COM_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#define COM_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  static const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#endif

typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef int32_t BOOL;

typedef struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_FAIL ((HRESULT)0x80004005)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define E_ACCESSDENIED ((HRESULT)0x80070005)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111)  // the library does not make this class
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)        // no usable registry entry
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0)        // CoInitialize was not called
#define CO_E_DLLNOTFOUND ((HRESULT)0x800401F8)           // the library could not be loaded
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9)            // the library lacks DllGetClassObject
#define SELFREG_E_CLASS ((HRESULT)0x80040201)            // a registry entry could not be written

// Execution contexts. Only in-process servers exist; a handler is served by the same library.
#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u

// A method slot that callers of an interface never use; it keeps the later slots in place.
typedef void(STDMETHODCALLTYPE* COM_UNUSED_SLOT)(void);

typedef struct IUnknown IUnknown;
typedef struct IUnknownVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IUnknown* This, const IID* iid, void** out);
  ULONG(STDMETHODCALLTYPE* AddRef)(IUnknown* This);
  ULONG(STDMETHODCALLTYPE* Release)(IUnknown* This);
} IUnknownVtbl;
struct IUnknown {
  const IUnknownVtbl* lpVtbl;
};

typedef struct IClassFactory IClassFactory;
typedef struct IClassFactoryVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IClassFactory* This, const IID* iid, void** out);
  ULONG(STDMETHODCALLTYPE* AddRef)(IClassFactory* This);
  ULONG(STDMETHODCALLTYPE* Release)(IClassFactory* This);
  HRESULT(STDMETHODCALLTYPE* CreateInstance)(IClassFactory* This, void* outer, const IID* iid,
                                             void** out);
  HRESULT(STDMETHODCALLTYPE* LockServer)(IClassFactory* This, BOOL lock);
} IClassFactoryVtbl;
struct IClassFactory {
  const IClassFactoryVtbl* lpVtbl;
};

// {00000000-0000-0000-C000-000000000046}
COM_DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x00, 0x46);
// {00000001-0000-0000-C000-000000000046}
COM_DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00,
                0x00, 0x00, 0x46);

// Entry points of a server library.
// The class factory of `clsid` as the interface `iid` (IID_IClassFactory when called by
// CoCreateInstance); CLASS_E_CLASSNOTAVAILABLE for a class the library does not make.
COM_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(const CLSID* clsid, const IID* iid,
                                                       void** out);
// Writes the registry entries of the library's classes.
COM_EXPORT HRESULT STDMETHODCALLTYPE DllRegisterServer(void);
// Removes them.
COM_EXPORT HRESULT STDMETHODCALLTYPE DllUnregisterServer(void);

typedef HRESULT(STDMETHODCALLTYPE* PFN_DllGetClassObject)(const CLSID* clsid, const IID* iid,
                                                          void** out);
typedef HRESULT(STDMETHODCALLTYPE* PFN_DllRegisterServer)(void);

COM_STATIC_ASSERT(sizeof(HRESULT) == 4 && sizeof(ULONG) == 4 && sizeof(BOOL) == 4,
                  "32-bit result and count types");
COM_STATIC_ASSERT(sizeof(GUID) == 16, "GUID is 16 bytes");
COM_STATIC_ASSERT(offsetof(GUID, Data2) == 4 && offsetof(GUID, Data3) == 6 &&
                      offsetof(GUID, Data4) == 8,
                  "GUID field offsets");
COM_STATIC_ASSERT(sizeof(COM_UNUSED_SLOT) == sizeof(void*), "a slot is one pointer");
COM_STATIC_ASSERT(sizeof(IUnknown) == sizeof(void*), "an interface holds only its table");
COM_STATIC_ASSERT(sizeof(IUnknownVtbl) == 3 * sizeof(COM_UNUSED_SLOT), "IUnknown has 3 slots");
COM_STATIC_ASSERT(offsetof(IUnknownVtbl, Release) == 2 * sizeof(COM_UNUSED_SLOT),
                  "Release is slot 2");
COM_STATIC_ASSERT(offsetof(IClassFactoryVtbl, CreateInstance) == 3 * sizeof(COM_UNUSED_SLOT) &&
                      offsetof(IClassFactoryVtbl, LockServer) == 4 * sizeof(COM_UNUSED_SLOT),
                  "IClassFactory slots 3 and 4");

#ifdef __cplusplus
}  // extern "C"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

namespace platform {

// "{8320BDC5-9097-4353-A73C-6697F11D4CAB}": braces, upper-case hex digits.
std::string GuidToString(const GUID& guid);
// The GUID written in that form (hex digits in either case); nullopt for any other text.
std::optional<GUID> ParseGuid(std::string_view text);

// Initialises COM for the calling thread: S_OK the first time, S_FALSE when it already is
// (each call still needs its CoUninitialize). E_INVALIDARG when `reserved` is not null.
HRESULT CoInitialize(void* reserved = nullptr);
// Balances one CoInitialize of the calling thread; does nothing when there is none.
// Libraries stay loaded (see CoCreateInstance).
void CoUninitialize();

// Creates an object of a registered class and returns the interface `iid` of it in *out,
// holding one reference. The registry entry's library is loaded (RTLD_NOW | RTLD_LOCAL), its
// DllGetClassObject gives the class factory, whose CreateInstance makes the object; the
// factory is released before returning. `outer` goes to the factory unchanged.
//
// On failure *out is null and the result is one of:
//   E_POINTER                  out is null
//   CO_E_NOTINITIALIZED        CoInitialize was not called on this thread
//   REGDB_E_CLASSNOTREG        no in-process context asked for, no registry entry, or an entry
//                              whose first line is not an absolute path
//   E_ACCESSDENIED             the library file is writable by group or others, or owned by
//                              an account other than the caller and root: it is not loaded
//   CO_E_DLLNOTFOUND           the library could not be loaded
//   CO_E_ERRORINDLL            the library has no DllGetClassObject
//   CLASS_E_CLASSNOTAVAILABLE  the library does not make the class (or another failure code
//                              of DllGetClassObject)
//   E_NOINTERFACE              the object has no interface `iid` (or another failure code of
//                              CreateInstance)
//
// A library whose DllGetClassObject was called stays loaded until the process ends, also
// after CoUninitialize: nothing can tell whether an object, a thread or a callback of it is
// still alive, and unloading code that may still run would crash. A library that fails
// earlier is unloaded again at once.
HRESULT CoCreateInstance(const CLSID& clsid, void* outer, DWORD context, const IID& iid,
                         void** out);

// Registry helpers for server libraries and tools.
// The registry file of a class; nullopt when the user's data folder cannot be determined.
std::optional<std::string> InprocServerEntryPath(const CLSID& clsid);
// The library path on the first line of the class's entry (without a trailing CR); nullopt
// when there is no readable entry.
std::optional<std::string> RegisteredInprocServer(const CLSID& clsid);
// Writes the entry naming `library_path` (it must be absolute), creating its folders.
// S_OK; E_INVALIDARG for a relative path; SELFREG_E_CLASS when it cannot be written.
HRESULT RegisterInprocServer(const CLSID& clsid, const std::string& library_path);
// Removes the entry and its class folder when that is left empty. S_OK also when there was
// no entry; SELFREG_E_CLASS when it cannot be removed.
HRESULT UnregisterInprocServer(const CLSID& clsid);

// Owns one reference to an interface and releases it exactly once: in the destructor, in
// Reset, or never when Detach hands it on. `Interface` is any interface struct whose table
// has the Release slot.
template <class Interface>
class ComRef {
 public:
  ComRef() = default;
  // Takes over a reference the caller holds (no AddRef).
  explicit ComRef(Interface* adopted) : ptr_(adopted) {}
  ~ComRef() { Reset(); }

  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      Reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }

  Interface* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // Releases the held reference, if any, and holds `adopted` instead.
  void Reset(Interface* adopted = nullptr) {
    Interface* old = std::exchange(ptr_, adopted);
    if (old != nullptr) old->lpVtbl->Release(old);
  }
  // Gives up the reference without releasing it.
  Interface* Detach() { return std::exchange(ptr_, nullptr); }

 private:
  Interface* ptr_ = nullptr;
};

}  // namespace platform

#endif  // __cplusplus
