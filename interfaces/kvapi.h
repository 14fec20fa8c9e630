// The recorder's control interface IKVAPI, as KVAPI.dll exports it: the class and interface ids
// and the method table by slot. The controller, the real server and the stand-in all build
// against this one definition.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com.h"

namespace kv {

// {8320BDC5-9097-4353-A73C-6697F11D4CAB}
COM_DEFINE_GUID(CLSID_KVAPI, 0x8320BDC5, 0x9097, 0x4353, 0xA7, 0x3C, 0x66, 0x97, 0xF1, 0x1D, 0x4C,
                0xAB);
// {1C980ABD-7670-4C89-B9E2-C31211A92FCC}
COM_DEFINE_GUID(IID_IKVAPI, 0x1C980ABD, 0x7670, 0x4C89, 0xB9, 0xE2, 0xC3, 0x12, 0x11, 0xA9, 0x2F,
                0xCC);

// The control interface, by slot. Wide strings are NUL-terminated UTF-16; every method
// returns 0 for success. Slots the controller never calls are COM_UNUSED_SLOT.
struct IKVAPI;
struct IKVAPIVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IKVAPI* This, const IID* iid, void** out);  // 0
  ULONG(STDMETHODCALLTYPE* AddRef)(IKVAPI* This);                                       // 1
  ULONG(STDMETHODCALLTYPE* Release)(IKVAPI* This);                                      // 2
  COM_UNUSED_SLOT Slot3;
  COM_UNUSED_SLOT Slot4;
  COM_UNUSED_SLOT Slot5;
  COM_UNUSED_SLOT Slot6;
  // 7: records into `movie_path`, with the recorder configuration file `config_path` or,
  // when it is null, the recorder's own configuration.
  HRESULT(STDMETHODCALLTYPE* StartRecording)(IKVAPI* This, const char16_t* movie_path,
                                             const char16_t* config_path);
  HRESULT(STDMETHODCALLTYPE* StopRecording)(IKVAPI* This);  // 8: leaves the finished movie
  COM_UNUSED_SLOT Slot9;
  HRESULT(STDMETHODCALLTYPE* RegisterClient)(IKVAPI* This, uint32_t process_id);    // 10
  HRESULT(STDMETHODCALLTYPE* UnregisterClient)(IKVAPI* This, uint32_t process_id);  // 11
  COM_UNUSED_SLOT Slot12;
  COM_UNUSED_SLOT Slot13;
  HRESULT(STDMETHODCALLTYPE* PauseRecording)(IKVAPI* This);   // 14
  HRESULT(STDMETHODCALLTYPE* ResumeRecording)(IKVAPI* This);  // 15
  // 16: sets *recording to non-zero while a recording is in progress, else to 0.
  HRESULT(STDMETHODCALLTYPE* IsRecording)(IKVAPI* This, uint8_t* recording);
  COM_UNUSED_SLOT Slot17;
  COM_UNUSED_SLOT Slot18;
  HRESULT(STDMETHODCALLTYPE* SetClientMode)(IKVAPI* This, int32_t mode);  // 19
  HRESULT(STDMETHODCALLTYPE* ExitRecorder)(IKVAPI* This);                 // 20
};
struct IKVAPI {
  const IKVAPIVtbl* lpVtbl;
};

COM_STATIC_ASSERT(offsetof(IKVAPIVtbl, StartRecording) == 7 * sizeof(void*), "slot 7");
COM_STATIC_ASSERT(offsetof(IKVAPIVtbl, StopRecording) == 8 * sizeof(void*), "slot 8");
COM_STATIC_ASSERT(offsetof(IKVAPIVtbl, RegisterClient) == 10 * sizeof(void*), "slot 10");
COM_STATIC_ASSERT(offsetof(IKVAPIVtbl, UnregisterClient) == 11 * sizeof(void*), "slot 11");
COM_STATIC_ASSERT(offsetof(IKVAPIVtbl, PauseRecording) == 14 * sizeof(void*), "slot 14");
COM_STATIC_ASSERT(offsetof(IKVAPIVtbl, ResumeRecording) == 15 * sizeof(void*), "slot 15");
COM_STATIC_ASSERT(offsetof(IKVAPIVtbl, IsRecording) == 16 * sizeof(void*), "slot 16");
COM_STATIC_ASSERT(offsetof(IKVAPIVtbl, SetClientMode) == 19 * sizeof(void*), "slot 19");
COM_STATIC_ASSERT(offsetof(IKVAPIVtbl, ExitRecorder) == 20 * sizeof(void*), "slot 20");
COM_STATIC_ASSERT(sizeof(IKVAPIVtbl) == 21 * sizeof(void*), "21 slots");

}  // namespace kv
