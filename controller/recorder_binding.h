// The recorder's control server: the TKVAPI wrapper that owns one object of KVAPI.dll's IKVAPI, the silent registration of a server library beside the controller,
// and the Error lines for the recorder's result codes.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/kvapi.h"
#include "platform/com.h"

namespace kvcmd {

using kv::IKVAPI;

// The result of every forwarding call when there is no recorder object.
inline constexpr int32_t kInterfaceMissing = -1;

// Owns one recorder object, created by the constructor. Every call returns the server's result
// unchanged (0 success), or kInterfaceMissing without calling when the object was not created.
class TKVAPI {
 public:
  // Creates the object through CoCreateInstance; on any failure there is simply no object.
  TKVAPI();
  // Releases the object, once.
  ~TKVAPI() = default;
  TKVAPI(const TKVAPI&) = delete;
  TKVAPI& operator=(const TKVAPI&) = delete;

  bool IsCreated() const { return static_cast<bool>(api_); }

  // `config_path` may be null: no recorder configuration.
  int32_t StartRecording(const char16_t* movie_path, const char16_t* config_path);
  int32_t StopRecording();
  int32_t RegisterClient(uint32_t process_id);
  int32_t UnregisterClient(uint32_t process_id);
  int32_t PauseRecording();
  int32_t ResumeRecording();
  // `recording` receives the recorder's flag; it is left alone when there is no object.
  int32_t IsRecording(uint8_t* recording);
  int32_t SetClientMode(int32_t mode);
  int32_t ExitRecorder();

 private:
  platform::ComRef<IKVAPI> api_;
};

// Registers the server library `file_name` that lies beside the controller's executable, by
// running "regsvr32 /s <full path>" and waiting for it: the regsvr32 beside the executable, else
// the first one on PATH. Does nothing when the library (or any regsvr32) is not there or the
// executable's own path is unknown. Silent in every case; regsvr32's result is not looked at.
void RegisterComServer(const std::string& file_name);

// The text of a recorder result code, or null for a code without one (0, and unknown codes).
const char* RecorderErrorText(int32_t result);
// Prints "Error: " and the text for a recorder result code; nothing for a code without a text.
void ReportRecorderError(int32_t result);

}  // namespace kvcmd
