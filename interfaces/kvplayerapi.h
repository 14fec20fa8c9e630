// The player and export interface IKVPLAYERAPI, as KVPLAYERAPI.dll exports it: the class and
// interface ids and the method table by slot. The controller, the real server and the stand-in
// all build against this one definition.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com.h"

namespace kv {

// {9011568A-520F-40C3-81B7-19F1755B12D2}
COM_DEFINE_GUID(CLSID_KVPLAYERAPI, 0x9011568A, 0x520F, 0x40C3, 0x81, 0xB7, 0x19, 0xF1, 0x75, 0x5B,
                0x12, 0xD2);
// {815FAF71-694C-48E6-B3B1-5A6541A5F7E5}
COM_DEFINE_GUID(IID_IKVPLAYERAPI, 0x815FAF71, 0x694C, 0x48E6, 0xB3, 0xB1, 0x5A, 0x65, 0x41, 0xA5,
                0xF7, 0xE5);

// The player interface, by slot. Strings are NUL-terminated UTF-8; every method returns 0 for
// success. An export writes the open movie to `output_path` with the settings of the export
// configuration file `config_path` (the player's own settings when it is ""), and has finished
// writing when it returns. Slots the controller never calls are COM_UNUSED_SLOT.
struct IKVPLAYERAPI;
struct IKVPLAYERAPIVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IKVPLAYERAPI* This, const IID* iid, void** out);  // 0
  ULONG(STDMETHODCALLTYPE* AddRef)(IKVPLAYERAPI* This);                                       // 1
  ULONG(STDMETHODCALLTYPE* Release)(IKVPLAYERAPI* This);                                      // 2
  COM_UNUSED_SLOT Slot3;
  COM_UNUSED_SLOT Slot4;
  COM_UNUSED_SLOT Slot5;
  COM_UNUSED_SLOT Slot6;
  // 7: prepares the player; the controller passes 0, its console window and 1.
  HRESULT(STDMETHODCALLTYPE* StartPlayer)(IKVPLAYERAPI* This, int32_t first, void* parent_window,
                                          int32_t second);
  HRESULT(STDMETHODCALLTYPE* ClosePlayer)(IKVPLAYERAPI* This);                          // 8
  HRESULT(STDMETHODCALLTYPE* OpenMovie)(IKVPLAYERAPI* This, const char* movie_path);    // 9
  HRESULT(STDMETHODCALLTYPE* CloseMovie)(IKVPLAYERAPI* This);                           // 10
  HRESULT(STDMETHODCALLTYPE* ExportFlash)(IKVPLAYERAPI* This, const char* output_path,  // 11
                                          const char* config_path);
  COM_UNUSED_SLOT Slot12;
  COM_UNUSED_SLOT Slot13;
  COM_UNUSED_SLOT Slot14;
  COM_UNUSED_SLOT Slot15;
  HRESULT(STDMETHODCALLTYPE* ExportAVI)(IKVPLAYERAPI* This, const char* output_path,  // 16
                                        const char* config_path);
  COM_UNUSED_SLOT Slot17;
  COM_UNUSED_SLOT Slot18;
  COM_UNUSED_SLOT Slot19;
  HRESULT(STDMETHODCALLTYPE* ExportWMV)(IKVPLAYERAPI* This, const char* output_path,  // 20
                                        const char* config_path);
};
struct IKVPLAYERAPI {
  const IKVPLAYERAPIVtbl* lpVtbl;
};

COM_STATIC_ASSERT(offsetof(IKVPLAYERAPIVtbl, StartPlayer) == 7 * sizeof(void*), "slot 7");
COM_STATIC_ASSERT(offsetof(IKVPLAYERAPIVtbl, ClosePlayer) == 8 * sizeof(void*), "slot 8");
COM_STATIC_ASSERT(offsetof(IKVPLAYERAPIVtbl, OpenMovie) == 9 * sizeof(void*), "slot 9");
COM_STATIC_ASSERT(offsetof(IKVPLAYERAPIVtbl, CloseMovie) == 10 * sizeof(void*), "slot 10");
COM_STATIC_ASSERT(offsetof(IKVPLAYERAPIVtbl, ExportFlash) == 11 * sizeof(void*), "slot 11");
COM_STATIC_ASSERT(offsetof(IKVPLAYERAPIVtbl, ExportAVI) == 16 * sizeof(void*), "slot 16");
COM_STATIC_ASSERT(offsetof(IKVPLAYERAPIVtbl, ExportWMV) == 20 * sizeof(void*), "slot 20");
COM_STATIC_ASSERT(sizeof(IKVPLAYERAPIVtbl) == 21 * sizeof(void*), "21 slots");

}  // namespace kv
