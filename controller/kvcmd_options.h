// The action and every option of one KVCmd run, filled in layers: defaults (Reset), the saved
// options (LoadFromSettings) and the command line (ParseCommandLine). Strings are UTF-8; file
// system paths use "/" as the separator.
#pragma once

#include <string>
#include <vector>

#include "controller/unique_file_name.h"

namespace kvcmd {

// The application name under which the options are saved.
inline constexpr const char kOptionsApplicationName[] = "KVCmd Config";

// The absolute form of `name` against the current folder, folding "." and ".." by the text
// alone (no link is resolved, nothing needs to exist). The empty name gives the current folder
// with a trailing "/". When the current folder cannot be read, a relative name stays as given
// and the empty name gives "./".
std::string ToFullPath(const std::string& name);

class KVCmdOptions {
 public:
  KVCmdOptions();
  virtual ~KVCmdOptions();
  KVCmdOptions(const KVCmdOptions&) = default;
  KVCmdOptions& operator=(const KVCmdOptions&) = default;

  // Every Boolean false, every string empty, ExportConfigsPath the current folder ("/" ended).
  void Reset();

  // One pass over the arguments; args[0] (the program's name) is never looked at. With `reset`
  // the pass starts from the defaults, else it adds to what the options hold. Reports nothing.
  void ParseCommandLine(const std::vector<std::string>& args, bool reset);
  void ParseCommandLine(int argc, const char* const* argv, bool reset);

  // The canonical name of a switch ("/Save-Flash" gives "save-swf"), or "" when the argument
  // is not one of the switch texts.
  static std::string RecognizeSwitch(const std::string& argument);

  // Fills the options from the application's saved file (missing file: defaults). Reports
  // nothing itself; the settings store reports an unreadable file.
  void LoadFromSettings(const std::string& application, bool reset);
  // Writes the options into a fresh store and saves it under the application's name.
  void SaveToSettings(const std::string& application) const;

  // Effective values: the field, or when it is empty its default.
  std::string GetWMVFile() const;       // DefaultSavePath + "/Movie.wmv"
  std::string GetAVIFile() const;       // DefaultSavePath + "/Movie.avi"
  std::string GetSWFFile() const;       // DefaultSavePath + "/Movie.swf"
  std::string GetKVRFile() const;       // DefaultSavePath + "/Movie.kvr"
  std::string GetTempKVRPath() const;   // <user app data>/Nortwick, else <exe folder>/Temp
  std::string GetRecorderConfig() const;  // "KVCmd Config Recorder"

  // Plain accessors.
  bool SaveConfig() const { return save_config_; }
  bool SaveWMV() const { return save_wmv_; }
  bool SaveAVI() const { return save_avi_; }
  bool SaveFLV() const { return save_flv_; }
  bool SaveSWF() const { return save_swf_; }
  bool SaveKVR() const { return save_kvr_; }
  const std::string& WMVFileName() const { return wmv_file_name_; }
  const std::string& AVIFileName() const { return avi_file_name_; }
  const std::string& FLVFileName() const { return flv_file_name_; }
  const std::string& SWFFileName() const { return swf_file_name_; }
  const std::string& KVRFileName() const { return kvr_file_name_; }
  const std::string& WMVConfigFile() const { return wmv_config_file_; }
  const std::string& AVIConfigFile() const { return avi_config_file_; }
  const std::string& SWFConfigFile() const { return swf_config_file_; }
  const std::string& FLVConfigFile() const { return flv_config_file_; }
  const std::string& DefaultSavePath() const { return default_save_path_; }
  const std::string& ExportConfigsPath() const { return export_configs_path_; }
  const std::string& Action() const { return action_; }
  const std::string& TempKVRPath() const { return temp_kvr_path_; }
  const std::string& RecorderConfigFile() const { return recorder_config_file_; }
  bool UseRecorderConfig() const { return use_recorder_config_; }

  void SetSaveConfig(bool on) { save_config_ = on; }
  void SetSaveWMV(bool on) { save_wmv_ = on; }
  void SetSaveAVI(bool on) { save_avi_ = on; }
  void SetSaveFLV(bool on) { save_flv_ = on; }
  void SetSaveSWF(bool on) { save_swf_ = on; }
  void SetSaveKVR(bool on) { save_kvr_ = on; }
  void SetWMVFileName(const std::string& s) { wmv_file_name_ = s; }
  void SetAVIFileName(const std::string& s) { avi_file_name_ = s; }
  void SetFLVFileName(const std::string& s) { flv_file_name_ = s; }
  void SetSWFFileName(const std::string& s) { swf_file_name_ = s; }
  void SetKVRFileName(const std::string& s) { kvr_file_name_ = s; }
  void SetWMVConfigFile(const std::string& s) { wmv_config_file_ = s; }
  void SetAVIConfigFile(const std::string& s) { avi_config_file_ = s; }
  void SetSWFConfigFile(const std::string& s) { swf_config_file_ = s; }
  void SetFLVConfigFile(const std::string& s) { flv_config_file_ = s; }
  void SetDefaultSavePath(const std::string& s) { default_save_path_ = s; }
  void SetExportConfigsPath(const std::string& s) { export_configs_path_ = s; }
  void SetAction(const std::string& s) { action_ = s; }
  void SetTempKVRPath(const std::string& s) { temp_kvr_path_ = s; }
  void SetRecorderConfigFile(const std::string& s) { recorder_config_file_ = s; }
  void SetUseRecorderConfig(bool on) { use_recorder_config_ = on; }

 private:
  // Stores `argument` as the parameter of the switch whose canonical name is `name`.
  void StoreParameter(const std::string& name, const std::string& argument);

  bool save_config_ = false;
  bool save_wmv_ = false;
  bool save_avi_ = false;
  bool save_flv_ = false;
  bool save_swf_ = false;
  bool save_kvr_ = false;
  std::string wmv_file_name_;
  std::string avi_file_name_;
  std::string flv_file_name_;
  std::string swf_file_name_;
  std::string kvr_file_name_;
  std::string wmv_config_file_;
  std::string avi_config_file_;
  std::string swf_config_file_;
  std::string flv_config_file_;
  std::string default_save_path_;
  std::string export_configs_path_;
  std::string action_;
  std::string temp_kvr_path_;
  std::string recorder_config_file_;
  bool use_recorder_config_ = false;
};

}  // namespace kvcmd
