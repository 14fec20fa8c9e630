#include "controller/kvcmd_options.h"

#include <string_view>

#include "controller/default_folders.h"
#include "platform/files.h"

namespace kvcmd {
namespace {

struct SwitchText {
  std::string_view text;
  std::string_view name;
};

// Every switch text with its canonical name; two spellings share one name.
constexpr SwitchText kSwitches[] = {
    {"/exit", "exit"},
    {"/start", "start"},
    {"/stop", "stop"},
    {"/pause", "pause"},
    {"/continue", "continue"},
    {"/isrecording", "isrecording"},
    {"/save-config", "save-config"},
    {"/v", "v"},
    {"/wait", "wait"},
    {"/recorder-config", "recorder-config"},
    {"/export-configs", "export-configs"},
    {"/save-wmv", "save-wmv"},
    {"/save-avi", "save-avi"},
    {"/save-flv", "save-flv"},
    {"/save-swf", "save-swf"},
    {"/save-flash", "save-swf"},
    {"/wmv-config", "wmv-config"},
    {"/avi-config", "avi-config"},
    {"/flv-config", "flv-config"},
    {"/swf-config", "swf-config"},
    {"/flash-config", "swf-config"},
    {"/save-kvr", "save-kvr"},
};

// Folds only ASCII letters and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through unchanged.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool IsPlainAction(std::string_view name) {
  return name == "start" || name == "stop" || name == "pause" || name == "continue" ||
         name == "isrecording" || name == "exit";
}

// A configuration file is remembered as an absolute path; an empty parameter stays empty.
std::string FullPathOrEmpty(const std::string& argument) {
  // ToFullPath would turn the empty text into the current folder, so it has to be caught before
  // the call.
  return argument.empty() ? std::string() : ToFullPath(argument);
}

}  // namespace

KVCmdOptions::KVCmdOptions() { Reset(); }

KVCmdOptions::~KVCmdOptions() = default;

void KVCmdOptions::Reset() {
  save_config_ = save_wmv_ = save_avi_ = save_flv_ = save_swf_ = save_kvr_ = false;
  use_recorder_config_ = false;
  for (std::string* field :
       {&wmv_file_name_, &avi_file_name_, &flv_file_name_, &swf_file_name_, &kvr_file_name_,
        &wmv_config_file_, &avi_config_file_, &swf_config_file_, &flv_config_file_,
        &default_save_path_, &action_, &temp_kvr_path_, &recorder_config_file_}) {
    field->clear();
  }
  // Resolved when the reset runs; a later change of the current folder does not move it.
  export_configs_path_ = ToFullPath("");
}

std::string KVCmdOptions::RecognizeSwitch(const std::string& argument) {
  for (const SwitchText& entry : kSwitches) {
    // The whole text has to match, slash included: "/SAVE-AVI" is a switch, while "save-avi" and
    // "/save-avi2" are ordinary arguments.
    if (EqualsIgnoringCase(argument, entry.text)) return std::string(entry.name);
  }
  return "";
}

void KVCmdOptions::ParseCommandLine(int argc, const char* const* argv, bool reset) {
  std::vector<std::string> args;
  // A null entry becomes "" instead of being skipped, which keeps the positions intact: it uses up
  // the parameter slot of the switch before it.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  ParseCommandLine(args, reset);
}

void KVCmdOptions::ParseCommandLine(const std::vector<std::string>& args, bool reset) {
  if (reset) Reset();
  // Set after a switch that takes a parameter: only the very next argument can be it.
  bool parameter_expected = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string name = RecognizeSwitch(args[i]);
    // The last action wins: "/start /stop" leaves "stop". An action also closes an open parameter
    // slot, so in "/save-avi /stop a.avi" the file name is dropped.
    if (IsPlainAction(name)) {
      action_ = name;
      parameter_expected = false;
    } else if (name == "save-config") {
      action_ = name;
      save_config_ = true;
      parameter_expected = true;
    } else if (name == "export-configs") {
      action_ = name;
      parameter_expected = true;
    } else if (name.empty()) {
      // The flag is on only when args[i - 1] was a switch, so the index is at least 1 and the name
      // is not empty. With "/save-avi a.avi b.avi", "a.avi" is stored and the slot closes, so
      // "b.avi" is ignored.
      if (parameter_expected) StoreParameter(RecognizeSwitch(args[i - 1]), args[i]);
      parameter_expected = false;
    } else {
      // The save flags go on even if no parameter follows; the file name then stays as it was.
      // Switches without a flag, such as "avi-config", only open the parameter slot.
      if (name == "save-wmv") save_wmv_ = true;
      if (name == "save-avi") save_avi_ = true;
      if (name == "save-flv") save_flv_ = true;
      if (name == "save-swf") save_swf_ = true;
      if (name == "save-kvr") save_kvr_ = true;
      if (name == "recorder-config") use_recorder_config_ = true;
      parameter_expected = true;
    }
  }
}

// Names arrive in canonical form, so "/flash-config" lands in the "swf-config" branch. Movie names
// are kept as typed, while configuration files are made absolute.
void KVCmdOptions::StoreParameter(const std::string& name, const std::string& argument) {
  if (name == "save-avi") avi_file_name_ = argument;
  else if (name == "save-swf") swf_file_name_ = argument;
  else if (name == "save-flv") flv_file_name_ = argument;
  else if (name == "save-wmv") wmv_file_name_ = argument;
  else if (name == "save-kvr") kvr_file_name_ = argument;
  else if (name == "swf-config") swf_config_file_ = FullPathOrEmpty(argument);
  else if (name == "flv-config") flv_config_file_ = FullPathOrEmpty(argument);
  else if (name == "wmv-config") wmv_config_file_ = FullPathOrEmpty(argument);
  else if (name == "avi-config") avi_config_file_ = FullPathOrEmpty(argument);
  else if (name == "recorder-config") recorder_config_file_ = FullPathOrEmpty(argument);
  else if (name == "export-configs") export_configs_path_ = FullPathOrEmpty(argument);
  // "save-config", "v" and "wait" take their parameter slot and drop the argument.
}

std::string KVCmdOptions::GetWMVFile() const {
  return wmv_file_name_.empty() ? platform::JoinPath(default_save_path_, "Movie.wmv")
                               : wmv_file_name_;
}

std::string KVCmdOptions::GetAVIFile() const {
  return avi_file_name_.empty() ? platform::JoinPath(default_save_path_, "Movie.avi")
                               : avi_file_name_;
}

std::string KVCmdOptions::GetSWFFile() const {
  return swf_file_name_.empty() ? platform::JoinPath(default_save_path_, "Movie.swf")
                               : swf_file_name_;
}

std::string KVCmdOptions::GetKVRFile() const {
  return kvr_file_name_.empty() ? platform::JoinPath(default_save_path_, "Movie.kvr")
                               : kvr_file_name_;
}

// The result is a folder; the recorder actions append "/temp.kvr" to it.
std::string KVCmdOptions::GetTempKVRPath() const {
  return temp_kvr_path_.empty() ? DefaultTempFolder() : temp_kvr_path_;
}

// "/recorder-config" without a parameter turns the flag on but sets no file. If none was saved
// either, this yields the bare name "KVCmd Config Recorder", without a folder.
std::string KVCmdOptions::GetRecorderConfig() const {
  return recorder_config_file_.empty() ? std::string(kOptionsApplicationName) + " Recorder"
                                       : recorder_config_file_;
}

}  // namespace kvcmd
