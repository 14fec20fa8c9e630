/*
 * Reads the sound values from an XML configuration and turns them into the list of sources to
 * record. LoadSoundSettings starts from the defaults in SoundSettings and overwrites only the
 * values it finds; ChooseSoundSources then works on the result without touching the file.
 */
#include "recorder/sound/sound_settings.h"

#include "settings/text_helpers.h"
#include "settings/xml_settings.h"

namespace kvrec {
namespace {

using xmlsettings::TXMLSettings;
using xmlsettings::TXMLValue;

const TXMLValue* Find(TXMLSettings& store, const char* name) {
  return store.FindValueByPath(xmlsettings::Utf8ToWide(name));
}

// Leaves `*target` alone when the value is missing, which is how the defaults survive a partial
// file.
void ReadBool(TXMLSettings& store, const char* name, bool* target) {
  if (const TXMLValue* v = Find(store, name)) *target = v->GetAsBool();
}

void ReadText(TXMLSettings& store, const char* name, std::string* target) {
  if (const TXMLValue* v = Find(store, name)) *target = xmlsettings::WideToAnsi(v->GetAsText());
}

}  // namespace

LoadedSoundSettings LoadSoundSettings(const std::string& path) {
  LoadedSoundSettings loaded;
  if (path.empty()) return loaded;
  TXMLSettings store(false);
  if (!store.LoadFromPath(xmlsettings::Utf8ToWide(path))) {
    loaded.problem = "the recorder configuration " + path + " could not be read; using the defaults";
    return loaded;
  }
  SoundSettings& s = loaded.settings;
  ReadBool(store, "SoundRecordingEnabled", &s.enabled);
  ReadBool(store, "SoundDeviceIsPCSounds", &s.system_sound);
  ReadBool(store, "SoundRecordMic", &s.microphone);
  ReadText(store, "MicSoundDeviceName", &s.mic_device);
  ReadText(store, "SoundDeviceName", &s.device);
  ReadBool(store, "SyncSound", &s.correct_drift);
  // The movie's sound is always 48 kHz stereo; the template's 0 is that choice.
  if (const TXMLValue* v = Find(store, "SoundFormat")) {
    std::string text = xmlsettings::WideToAnsi(v->GetAsText());
    // For blank text the search gives npos and everything is erased; the next line's npos + 1 then
    // wraps to 0, which is valid on an empty string. " 0 " is trimmed to "0" and gives no note.
    text.erase(0, text.find_first_not_of(" \t\r\n"));
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    if (text != "0") loaded.notes.push_back("SoundFormat " + text + " is not supported; 48 kHz stereo is used");
  }
  return loaded;
}

// The monitor goes first when both are chosen. With system_sound and microphone both off, the
// result is still one source, the input named by `device`; only `enabled` being false gives an
// empty list.
std::vector<SoundSourceChoice> ChooseSoundSources(const SoundSettings& settings) {
  using Kind = SoundSourceChoice::Kind;
  std::vector<SoundSourceChoice> sources;
  if (!settings.enabled) return sources;
  if (settings.system_sound) sources.push_back({Kind::kOutputMonitor, {}});
  if (settings.microphone) {
    sources.push_back({Kind::kInput, settings.mic_device});
  } else if (!settings.system_sound) {
    sources.push_back({Kind::kInput, settings.device});
  }
  return sources;
}

}  // namespace kvrec
