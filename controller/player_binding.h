// The player and export server: the TKVPLAYERAPI wrapper that owns one object of
// KVPLAYERAPI.dll's IKVPLAYERAPI, and the Error lines for its result codes.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/kvplayerapi.h"
#include "platform/com.h"

namespace kvcmd {

using kv::IKVPLAYERAPI;

// Owns one player object, created by the constructor. Every call returns the server's result
// unchanged (0 success), or -1 without calling when the object was not created.
class TKVPLAYERAPI {
 public:
  // Creates the object through CoCreateInstance; on any failure there is simply no object.
  TKVPLAYERAPI();
  // Releases the object, once.
  ~TKVPLAYERAPI() = default;
  TKVPLAYERAPI(const TKVPLAYERAPI&) = delete;
  TKVPLAYERAPI& operator=(const TKVPLAYERAPI&) = delete;

  bool IsCreated() const { return static_cast<bool>(api_); }

  int32_t StartPlayer(int32_t first, void* parent_window, int32_t second);
  int32_t ClosePlayer();
  int32_t OpenMovie(const std::string& movie_path);
  int32_t CloseMovie();
  // An empty `config_path` is passed as "", never as a null pointer.
  int32_t ExportFlash(const std::string& output_path, const std::string& config_path);
  int32_t ExportAVI(const std::string& output_path, const std::string& config_path);
  int32_t ExportWMV(const std::string& output_path, const std::string& config_path);

 private:
  platform::ComRef<IKVPLAYERAPI> api_;
};

// The text of a player result code; "" for a code without one.
const char* PlayerErrorText(int32_t result);
// Prints "Error: " and the text for a player result code: always one line, "Error: " alone
// for a code without a text.
void ReportPlayerError(int32_t result);

}  // namespace kvcmd
