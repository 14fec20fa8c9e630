/* A tiny in-process server for the COM tests, written in C against platform/com.h alone: one
   class whose objects implement IComTestThing. */
#pragma once

#include "platform/com.h"

/* {5B0E8E2C-3D1A-4F6B-9C70-1D2E3F405162} */
COM_DEFINE_GUID(CLSID_ComTestThing, 0x5B0E8E2C, 0x3D1A, 0x4F6B, 0x9C, 0x70, 0x1D, 0x2E, 0x3F,
                0x40, 0x51, 0x62);
/* {A1B2C3D4-E5F6-4708-9A0B-C0D0E0F00102} */
COM_DEFINE_GUID(IID_IComTestThing, 0xA1B2C3D4, 0xE5F6, 0x4708, 0x9A, 0x0B, 0xC0, 0xD0, 0xE0, 0xF0,
                0x01, 0x02);

typedef struct IComTestThing IComTestThing;
typedef struct IComTestThingVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IComTestThing* This, const IID* iid, void** out);
  ULONG(STDMETHODCALLTYPE* AddRef)(IComTestThing* This);
  ULONG(STDMETHODCALLTYPE* Release)(IComTestThing* This);
  HRESULT(STDMETHODCALLTYPE* Add)(IComTestThing* This, int32_t a, int32_t b, int32_t* sum);
} IComTestThingVtbl;
struct IComTestThing {
  const IComTestThingVtbl* lpVtbl;
};

/* Exported counters, so a test can see what is still alive. */
typedef int (*PFN_ComTestCount)(void);
#define COM_TEST_LIVE_OBJECTS "ComTestLiveObjects"
#define COM_TEST_FACTORY_REFERENCES "ComTestFactoryReferences"

/* DllRegisterServer and DllUnregisterServer return the number in this variable (0 when unset). */
#define COM_TEST_REGISTER_RESULT "COM_TEST_REGISTER_RESULT"
