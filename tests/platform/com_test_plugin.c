/* The COM tests' server library: see com_test_plugin.h. */
#include "com_test_plugin.h"

#include <stdlib.h>
#include <string.h>

/* Hands out one COM class through a single static factory. DllGetClassObject matches the class id
   and returns the factory, whose CreateInstance puts a Thing on the heap. A Thing carries its own
   reference count and frees itself at zero, while the factory's count is a file-wide number that
   frees nothing. Both totals are exported, so a test can check that its AddRef and Release calls
   balance. */
typedef struct Thing {
  /* Must stay the first member, because the methods cast an IComTestThing pointer straight back to
     Thing. */
  IComTestThing iface;
  ULONG references;
} Thing;

static int g_live_objects = 0;
static int g_factory_references = 0;

COM_EXPORT int ComTestLiveObjects(void) { return g_live_objects; }
COM_EXPORT int ComTestFactoryReferences(void) { return g_factory_references; }

static int SameGuid(const GUID* a, const GUID* b) { return memcmp(a, b, sizeof(GUID)) == 0; }

static HRESULT STDMETHODCALLTYPE ThingQueryInterface(IComTestThing* self, const IID* iid,
                                                     void** out) {
  *out = NULL;
  if (!SameGuid(iid, &IID_IUnknown) && !SameGuid(iid, &IID_IComTestThing)) return E_NOINTERFACE;
  ((Thing*)self)->references++;
  *out = self;
  return S_OK;
}

static ULONG STDMETHODCALLTYPE ThingAddRef(IComTestThing* self) {
  return ++((Thing*)self)->references;
}

static ULONG STDMETHODCALLTYPE ThingRelease(IComTestThing* self) {
  Thing* thing = (Thing*)self;
  /* Kept in a local because the Thing is already freed when the last count is returned. */
  ULONG left = --thing->references;
  if (left == 0) {
    free(thing);
    g_live_objects--;
  }
  return left;
}

static HRESULT STDMETHODCALLTYPE ThingAdd(IComTestThing* self, int32_t a, int32_t b,
                                          int32_t* sum) {
  (void)self;
  *sum = a + b;
  return S_OK;
}

static const IComTestThingVtbl kThingVtbl = {ThingQueryInterface, ThingAddRef, ThingRelease,
                                             ThingAdd};

static HRESULT STDMETHODCALLTYPE FactoryQueryInterface(IClassFactory* self, const IID* iid,
                                                       void** out) {
  *out = NULL;
  if (!SameGuid(iid, &IID_IUnknown) && !SameGuid(iid, &IID_IClassFactory)) return E_NOINTERFACE;
  self->lpVtbl->AddRef(self);
  *out = self;
  return S_OK;
}

static ULONG STDMETHODCALLTYPE FactoryAddRef(IClassFactory* self) {
  (void)self;
  return (ULONG)++g_factory_references;
}

static ULONG STDMETHODCALLTYPE FactoryRelease(IClassFactory* self) {
  (void)self;
  return (ULONG)--g_factory_references;
}

static HRESULT STDMETHODCALLTYPE FactoryCreateInstance(IClassFactory* self, void* outer,
                                                       const IID* iid, void** out) {
  Thing* thing;
  HRESULT result;
  (void)self;
  *out = NULL;
  if (outer != NULL) return CLASS_E_NOAGGREGATION;
  thing = (Thing*)malloc(sizeof(Thing));
  if (thing == NULL) return E_OUTOFMEMORY;
  thing->iface.lpVtbl = &kThingVtbl;
  thing->references = 1;
  g_live_objects++;
  /* A known iid takes the count from 1 to 2 and the release below brings it back to 1; an unknown
     one leaves it at 1, so the release frees the Thing and *out stays NULL. */
  result = ThingQueryInterface(&thing->iface, iid, out);
  ThingRelease(&thing->iface); /* the object now lives only through *out, if at all */
  return result;
}

static HRESULT STDMETHODCALLTYPE FactoryLockServer(IClassFactory* self, BOOL lock) {
  (void)self;
  (void)lock;
  /* Locks are accepted but not counted, so they never show in ComTestFactoryReferences. */
  return S_OK;
}

static const IClassFactoryVtbl kFactoryVtbl = {FactoryQueryInterface, FactoryAddRef,
                                               FactoryRelease, FactoryCreateInstance,
                                               FactoryLockServer};
static IClassFactory g_factory = {&kFactoryVtbl};

HRESULT STDMETHODCALLTYPE DllGetClassObject(const CLSID* clsid, const IID* iid, void** out) {
  *out = NULL;
  if (!SameGuid(clsid, &CLSID_ComTestThing)) return CLASS_E_CLASSNOTAVAILABLE;
  /* Going through QueryInterface counts the caller's reference, which the caller must release. */
  return FactoryQueryInterface(&g_factory, iid, out);
}

static HRESULT ChosenResult(void) {
  const char* text = getenv(COM_TEST_REGISTER_RESULT);
  /* Base 0 accepts decimal and 0x forms; 0x80004005 fits in uint32_t and becomes a negative,
     failing HRESULT. */
  return text == NULL ? S_OK : (HRESULT)(uint32_t)strtoul(text, NULL, 0);
}

HRESULT STDMETHODCALLTYPE DllRegisterServer(void) { return ChosenResult(); }
HRESULT STDMETHODCALLTYPE DllUnregisterServer(void) { return ChosenResult(); }
