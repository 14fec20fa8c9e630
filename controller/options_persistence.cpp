// Saving and loading the controller's options in the settings store. All values sit in the
// application's root key.
#include <string>
#include <vector>

#include "controller/default_folders.h"
#include "controller/kvcmd_options.h"
#include "settings/text_helpers.h"
#include "settings/xml_settings.h"

namespace kvcmd {
namespace {

// Loading and saving share this constant so that both use the same value name.
constexpr const char kFormatsValue[] = "DefaultSaveFormats";

// The entry without the control characters and spaces around it, "A"-"Z" folded to lower case.
std::string NormalisedFormat(const std::u16string& entry) {
  // The range [first, last) shrinks from both ends. An entry of blanks alone ends with first ==
  // last and gives "", which matches no format; " AVI " gives "avi".
  size_t first = 0;
  size_t last = entry.size();
  while (first < last && entry[first] <= u' ') ++first;
  while (last > first && entry[last - 1] <= u' ') --last;
  std::string text = xmlsettings::WideToAnsi(entry.substr(first, last - first));
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// Lays the stored values over the current fields: most lookups pass the field itself as the
// fallback, so an absent value leaves it as it was. Without a reset, export flags that are already
// on stay on.
void KVCmdOptions::LoadFromSettings(const std::string& application, bool reset) {
  if (reset) Reset();
  xmlsettings::TXMLSettings store(true);
  store.Load(false, application);

  // Saved formats can only switch exports on; unknown entries are ignored.
  for (const std::u16string& entry : store.GetMultiString(kFormatsValue)) {
    const std::string format = NormalisedFormat(entry);
    if (format == "kvr") save_kvr_ = true;
    if (format == "avi") save_avi_ = true;
    if (format == "swf") save_swf_ = true;
    if (format == "flv") save_flv_ = true;
    if (format == "wmv") save_wmv_ = true;
  }

  default_save_path_ = store.GetString("DefaultSavePath", default_save_path_);
  // Has to follow the lookup, since it also covers a stored value that is empty. The movie getters
  // append names such as "/Movie.avi" to this folder.
  if (default_save_path_.empty()) default_save_path_ = DefaultExportFolder();  // not saved back

  recorder_config_file_ = store.GetString("RecorderConfigFile", recorder_config_file_);
  // The flag is derived from the file and replaces whatever it held before. A command line that
  // switches it on without a file must therefore be parsed after loading.
  use_recorder_config_ = !recorder_config_file_.empty();

  avi_file_name_ = store.GetString("AVIFileName", avi_file_name_);
  swf_file_name_ = store.GetString("SWFFileName", swf_file_name_);
  flv_file_name_ = store.GetString("FLVFileName", flv_file_name_);
  wmv_file_name_ = store.GetString("WMVFileName", wmv_file_name_);
  kvr_file_name_ = store.GetString("KVRFileName", kvr_file_name_);
  avi_config_file_ = store.GetString("AVIConfigFile", avi_config_file_);
  swf_config_file_ = store.GetString("SWFConfigFile", swf_config_file_);
  flv_config_file_ = store.GetString("FLVConfigFile", flv_config_file_);
  wmv_config_file_ = store.GetString("WMVConfigFile", wmv_config_file_);

  // The precedence is reversed here: a path already held is kept, and the store is asked only when
  // the field is empty, as it is after a reset.
  if (temp_kvr_path_.empty()) temp_kvr_path_ = store.GetString("TempKVRPath", "");
}

void KVCmdOptions::SaveToSettings(const std::string& application) const {
  // A fresh, unloaded store: the file afterwards holds exactly what is written here.
  xmlsettings::TXMLSettings store(true);
  // Fields are written as held, empty ones included, not as the effective values the getters
  // compute.
  store.SetString("AVIFileName", avi_file_name_);
  store.SetString("SWFFileName", swf_file_name_);
  store.SetString("FLVFileName", flv_file_name_);
  store.SetString("WMVFileName", wmv_file_name_);
  store.SetString("KVRFileName", kvr_file_name_);
  store.SetString("AVIConfigFile", avi_config_file_);
  store.SetString("SWFConfigFile", swf_config_file_);
  store.SetString("FLVConfigFile", flv_config_file_);
  store.SetString("WMVConfigFile", wmv_config_file_);
  store.SetString("DefaultSavePath", default_save_path_);
  // Loading switches the recorder configuration on for any non-empty file, so a file whose flag is
  // off must not be written, or the next load would enable it.
  if (use_recorder_config_ && !recorder_config_file_.empty()) {
    store.SetString("RecorderConfigFile", recorder_config_file_);
  }

  // The list holds one entry per flag that is on and may be empty. Its spellings must match those
  // LoadFromSettings compares with; the order does not matter to it.
  std::vector<std::u16string> formats;
  if (save_kvr_) formats.push_back(u"kvr");
  if (save_avi_) formats.push_back(u"avi");
  if (save_swf_) formats.push_back(u"swf");
  if (save_flv_) formats.push_back(u"flv");
  if (save_wmv_) formats.push_back(u"wmv");
  store.SetMultiString(kFormatsValue, formats);

  store.SaveAll(application);
}

}  // namespace kvcmd
