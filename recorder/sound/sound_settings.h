// The sound values of a recorder configuration (the file KVCmd's /export-configs writes as
// "KVCmd Recorder.xml"): whether sound is recorded and from which devices. A missing value keeps
// the recorder template's default; docs/recorder.md lists what each value does here.
#pragma once

#include <string>
#include <vector>

namespace kvrec {

struct SoundSettings {
  bool enabled = true;        // SoundRecordingEnabled
  bool system_sound = false;  // SoundDeviceIsPCSounds: the monitor of the default output
  bool microphone = false;    // SoundRecordMic: an input (MicSoundDeviceName, else the default)
  std::string mic_device;     // MicSoundDeviceName
  std::string device;         // SoundDeviceName: the input when neither of the two above is chosen
  bool correct_drift = true;  // SyncSound
};

struct LoadedSoundSettings {
  SoundSettings settings;
  std::string problem;              // why the file was not used; empty: read
  std::vector<std::string> notes;   // values not used as written, one line each
};

// The sound settings in the file at `path` (UTF-8); the template's defaults when `path` is empty
// or the file cannot be read.
LoadedSoundSettings LoadSoundSettings(const std::string& path);

// One source to record: a device name of the sound server, or empty for a default.
struct SoundSourceChoice {
  enum class Kind { kInput, kOutputMonitor };
  Kind kind = Kind::kInput;
  std::string device;  // empty: the default input, or the monitor of the default output
};

// The sources the settings choose, in mixing order: none when sound is off; the computer's own
// sound and the microphone together when both are asked for.
std::vector<SoundSourceChoice> ChooseSoundSources(const SoundSettings& settings);

}  // namespace kvrec
