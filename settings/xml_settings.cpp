// The settings store: construction, file location, loading, value paths and string access.
// Saving lives in xml_settings_save.cpp; removal, typed reads and the change callback in
// xml_settings_access.cpp.
#include "settings/xml_settings.h"

#include <utility>

#include "platform/files.h"
#include "settings/change_monitor.h"
#include "settings/report.h"
#include "settings/settings_folders.h"
#include "settings/text_helpers.h"
#include "settings/xml_reader.h"

namespace xmlsettings {
namespace {

// Separates names in value paths inside the tree; file paths use platform::kPathSeparator instead.
constexpr char16_t kSeparator = u'\\';
constexpr std::u16string_view kMakerName = u"Nortwick";

// Splits "name\rest" into the name and the rest after the separator; `rest` must hold one.
std::u16string_view TakeName(std::u16string_view& rest) {
  const std::size_t end = rest.find(kSeparator);
  std::u16string_view name = rest.substr(0, end);
  // Removes the separator with the name: "a\b\" leaves "b\", then nothing, which ends the callers'
  // loops. Without a separator, npos + 1 wraps to 0, nothing is removed and those loops would
  // never finish, so callers append one first.
  rest.remove_prefix(end + 1);
  return name;
}

}  // namespace

// The current path "\" and the current key, the root, describe the same place. CurrentKey_ is
// taken from Root_, so Root_ has to be declared before it in the class: members are initialized in
// declaration order, not in the order of this list.
TXMLSettings::TXMLSettings(bool monitor)
    : Root_(std::make_unique<TXMLKey>(std::u16string(kRootKeyName))),
      CurrentPath_(1, kSeparator),
      CurrentKey_(Root_.get()),
      Monitor_(monitor),
      MakerName_(kMakerName) {
  ProcessSettingsFolders();
  CreateSharedSecurity();
  if (Monitor_) StartChangeMonitor();
}

TXMLSettings::~TXMLSettings() {
  // First, so that the change monitor no longer merges into the tree.
  if (Monitor_) StopChangeMonitor(this);
  MakerName_.clear();
  // CurrentKey_ points into this tree, so nothing may use it from here on.
  Root_.reset();
  FreeSharedSecurity();
}

// ---- Files ----

std::u16string TXMLSettings::GetSettingsFilePath(bool common, const std::u16string& maker,
                                                 const std::u16string& application) const {
  const SettingsFolders& folders = ProcessSettingsFolders();
  std::u16string path = common ? folders.common_data : folders.user_data;
  path += static_cast<char16_t>(platform::kPathSeparator);
  path += maker;
  path += static_cast<char16_t>(platform::kPathSeparator);
  // With maker "M" and a file name part "app", the result is <folder>/M/app.xml, or <folder>/M/app
  // Common.xml for the all-users file where the suffix applies.
  path += FileNamePart(application);
  // Where both folders may be one, the all-users file needs a name of its own.
  if (common && !folders.new_system) path += u" Common";
  path += u".xml";
  return path;
}

bool TXMLSettings::Load(bool common, const std::u16string& application) {
  if (InChangeCallback()) return false;  // see SetChangeCallback
  auto lock = LockTree();
  Common_ = common;
  std::u16string full_path = GetSettingsFilePath(common, MakerName_, application);
  // Done before the read, so after a failed load no file is watched, while Common_ and FilePath_
  // already describe the new file.
  DropWatch();
  FilePath_ = full_path;
  return ReadAndWatch(full_path);
}

// Narrow text is UTF-8 here, unlike the narrow overloads of the string access methods below, which
// take ANSI text.
bool TXMLSettings::Load(bool common, const std::string& application_utf8) {
  return Load(common, Utf8ToWide(application_utf8));
}

bool TXMLSettings::LoadFromPath(const std::u16string& full_path) {
  if (InChangeCallback()) return false;
  auto lock = LockTree();
  DropWatch();
  // Common_ and FilePath_ keep what an earlier Load set; just the watch moves to this file.
  return ReadAndWatch(full_path);
}

// WatchedPath_ is non-empty exactly while a watch is registered, so a second call does nothing.
void TXMLSettings::DropWatch() {
  if (Monitor_ && !WatchedPath_.empty()) {
    RemoveWatch(WatchedPath_, this);
    WatchedPath_.clear();
  }
}

bool TXMLSettings::ReadAndWatch(const std::u16string& path) {
  // Taken before the read: a change made while the file is read then counts as not yet seen,
  // and the watcher merges it.
  const std::optional<platform::FileVersion> before = Monitor_ ? GetLastWriteTime(path) : std::nullopt;
  std::optional<ParsedSettingsFile> parsed = ReadXMLSettingsFile(path);
  if (!parsed) return false;
  ApplicationName_ = std::move(parsed->application_name);
  ProgramName_ = std::move(parsed->program_name);
  // The reader makes its values unmodified, so only values the tree held before the read can
  // carry the flag; a read into an empty tree need not walk it again.
  const bool held_entries = Root_->GetKeyCount() != 0 || Root_->GetValueCount() != 0;
  Root_->MoveEntriesFrom(*parsed->configuration);
  if (held_entries) ClearModified();
  if (Monitor_) {
    WatchedPath_ = path;
    AddWatch(WatchedPath_, this, before ? before : platform::FileVersion{});
  }
  return true;
}

// ---- Threads ----

std::unique_lock<std::recursive_mutex> TXMLSettings::LockTree() const {
  // A store without a monitor gets a lock that owns no mutex; callers hold it the same way, but it
  // excludes no other thread.
  if (!Monitor_) return {};
  // The mutex must be recursive: SetString holds it while calling FindValueByPath, which locks
  // again and calls FindKeyByPath, which locks once more.
  return std::unique_lock<std::recursive_mutex>(WatchListLock());
}

// ---- Paths ----

TXMLKey* TXMLSettings::GetRoot() { return Root_.get(); }

// With the current path "\a", "b" gives "\a\b", an empty path gives "\a", and "\c" comes back
// unchanged.
std::u16string TXMLSettings::MakeAbsolutePath(const std::u16string& path) const {
  if (!path.empty() && path.front() == kSeparator) return path;
  std::u16string absolute = CurrentPath_;
  if (path.empty()) return absolute;
  // At the root the current path already ends in a separator. A second one would put an empty name
  // into the path, and the walks below stop at an empty name.
  if (absolute.empty() || absolute.back() != kSeparator) absolute += kSeparator;
  absolute += path;
  return absolute;
}

// Looks up without creating anything; a name that is not found gives nullptr. The lock ends on
// return, so a caller that goes on to use the key must hold its own.
TXMLKey* TXMLSettings::FindKeyByPath(const std::u16string& path) {
  auto lock = LockTree();
  if (path.empty()) return CurrentKey_;
  if (path.size() == 1 && path.front() == kSeparator) return Root_.get();
  TXMLKey* key = CurrentKey_;
  std::u16string rest = path;
  if (rest.front() == kSeparator) {
    key = Root_.get();
    rest.erase(0, 1);
  }
  // TakeName needs a separator after the last name too: "a\b" becomes "a\b\", while "a\b\" stays
  // as it is.
  if (rest.empty() || rest.back() != kSeparator) rest += kSeparator;
  std::u16string_view remaining = rest;
  while (!remaining.empty()) {
    std::u16string_view name = TakeName(remaining);
    if (name.empty()) return key;  // two separators in a row end the walk
    key = key->FindKey(name);
    if (key == nullptr) return nullptr;
  }
  return key;
}

TXMLKey* TXMLSettings::CreateKeyByPath(const std::u16string& path) {
  auto lock = LockTree();
  if (path.empty()) return CurrentKey_;
  // The walk starts at the root even for a relative path: with the current path "\a", "b" becomes
  // "\a\b", and substr(1) drops the leading separator to leave "a\b".
  std::u16string rest = MakeAbsolutePath(path).substr(1);
  if (rest.empty() || rest.back() != kSeparator) rest += kSeparator;
  TXMLKey* key = Root_.get();
  std::u16string_view remaining = rest;
  while (!remaining.empty()) {
    std::u16string_view name = TakeName(remaining);
    if (name.empty()) return nullptr;  // the keys made so far stay
    TXMLKey* sub = key->FindKey(name);
    // An existing key is reused, so just the missing tail of the path is created.
    key = sub != nullptr ? sub : key->AddKey(std::u16string(name));
  }
  return key;
}

TXMLValue* TXMLSettings::FindValueByPath(const std::u16string& path) {
  auto lock = LockTree();
  const std::u16string absolute = MakeAbsolutePath(path);
  const std::size_t last = absolute.rfind(kSeparator);
  // In "\a\b\v" the last separator is at 4, giving the key "\a\b" and the value "v". In "\v" it is
  // at 0 and the key part is empty, which FindKeyByPath would take as the current key, so the root
  // is used directly.
  TXMLKey* key = last == 0 ? Root_.get() : FindKeyByPath(absolute.substr(0, last));
  if (key == nullptr) return nullptr;
  return key->FindValue(std::u16string_view(absolute).substr(last + 1));
}

// Does not look for an existing value first; SetString and SetMultiString do that before calling
// it.
TXMLValue* TXMLSettings::CreateValueByPath(const std::u16string& path, TXMLValueType type) {
  auto lock = LockTree();
  const std::u16string absolute = MakeAbsolutePath(path);
  const std::size_t last = absolute.rfind(kSeparator);
  TXMLKey* key = CreateKeyByPath(last == 0 ? std::u16string() : absolute.substr(0, last));
  if (key == nullptr) return nullptr;
  std::u16string name = absolute.substr(last + 1);
  switch (type) {
    case TXMLValueType::None: return key->AddValue(std::move(name));
    case TXMLValueType::Boolean: return key->AddValue(std::move(name), false);
    // The explicit width selects the AddValue overload, and with it the value's type; the 64-bit
    // case below differs in nothing else.
    case TXMLValueType::Integer: return key->AddValue(std::move(name), int32_t{0});
    case TXMLValueType::Int64: return key->AddValue(std::move(name), int64_t{0});
    case TXMLValueType::Float: return key->AddValue(std::move(name), 0.0);
    case TXMLValueType::DateTime: {
      // Gives 1.1.1900, the date the reader also uses for DateTime content it cannot accept.
      TXMLDateTime date;
      date.Day = 1;
      date.Month = 1;
      date.Year = 1900;
      return key->AddValue(std::move(name), date);
    }
    case TXMLValueType::String: return key->AddValue(std::move(name), std::u16string());
    case TXMLValueType::MultiString:
      return key->AddValue(std::move(name), std::vector<std::u16string>(), kDefaultQuoteChar, kDefaultDelimiter);
    case TXMLValueType::Binary: return key->AddValue(std::move(name), std::vector<uint8_t>());
  }
  return nullptr;  // an unknown type code: the keys of the path stay
}

TXMLValue* TXMLSettings::CreateValueByPath(const std::u16string& path, uint32_t type_code) {
  // A code matching no case passes through the switch and gives nullptr, after the keys of the
  // path have been created.
  return CreateValueByPath(path, static_cast<TXMLValueType>(type_code));
}

// ---- Values as text ----

std::u16string TXMLSettings::GetString(const std::u16string& path, const std::u16string& def) {
  // Held across both the lookup and the read. FindValueByPath releases its own hold on return, and
  // the change monitor could otherwise merge in between and replace the value.
  auto lock = LockTree();
  const TXMLValue* value = FindValueByPath(path);
  // The default answers for a missing value alone; an existing one gives its own text, even when
  // that is empty.
  return value != nullptr ? value->GetAsText() : def;
}

std::string TXMLSettings::GetString(const std::string& path, const std::string& def) {
  // The default makes the trip to wide text and back too, so characters the ANSI encoding cannot
  // hold may not survive.
  return WideToAnsi(GetString(AnsiToWide(path), AnsiToWide(def)));
}

std::vector<std::u16string> TXMLSettings::GetMultiString(const std::u16string& path) {
  auto lock = LockTree();
  const TXMLValue* value = FindValueByPath(path);
  return value != nullptr ? value->GetAsMultiString() : std::vector<std::u16string>();
}

std::vector<std::u16string> TXMLSettings::GetMultiString(const std::string& path) {
  return GetMultiString(AnsiToWide(path));
}

bool TXMLSettings::SetString(const std::u16string& path, const std::u16string& text) {
  auto lock = LockTree();
  TXMLValue* value = FindValueByPath(path);
  // The String type applies to a new value only; an existing one, whatever its type, is handed the
  // text directly.
  if (value == nullptr) value = CreateValueByPath(path, TXMLValueType::String);
  // Still null when an empty key name, as in "a\\b\v", stopped CreateKeyByPath; the key "a" made
  // before it stays.
  if (value == nullptr) return false;
  value->SetString(text);
  return true;
}

bool TXMLSettings::SetString(const std::string& path, const std::string& text) {
  return SetString(AnsiToWide(path), AnsiToWide(text));
}

bool TXMLSettings::SetMultiString(const std::u16string& path, const std::vector<std::u16string>& items) {
  auto lock = LockTree();
  TXMLValue* value = FindValueByPath(path);
  if (value == nullptr) value = CreateValueByPath(path, TXMLValueType::MultiString);
  if (value == nullptr) return false;
  // The default quote and delimiter are passed for an existing value too, whatever characters it
  // was read with.
  value->SetMultiString(items, kDefaultQuoteChar, kDefaultDelimiter);
  return true;
}

bool TXMLSettings::SetMultiString(const std::string& path, const std::vector<std::u16string>& items) {
  return SetMultiString(AnsiToWide(path), items);
}

void TXMLSettings::ClearModified() {
  auto lock = LockTree();
  // Each key's values, then its sub-keys, in name order; a stack keeps deep trees off the
  // call stack.
  std::vector<const TXMLKey*> pending{Root_.get()};
  while (!pending.empty()) {
    const TXMLKey* key = pending.back();
    pending.pop_back();
    // Read first: a loaded tree's values are mostly clear already, and a value left unwritten
    // is not written back to memory.
    for (const auto& [name, value] : key->Values()) {
      if (value->Modified()) value->SetModified(false);
    }
    // Pushed in reverse because the stack gives back the last one first: for sub-keys a and b, b
    // goes in before a, so a and everything below it is handled before b.
    for (auto it = key->Keys().rbegin(); it != key->Keys().rend(); ++it) pending.push_back(it->second.get());
  }
}

}  // namespace xmlsettings
