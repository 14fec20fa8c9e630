#include "tools/xmlsettings/commands.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "settings/report.h"
#include "settings/text_helpers.h"
#include "settings/value_text.h"
#include "settings/xml_reader.h"
#include "settings/xml_settings.h"
#include "tools/xmlsettings/output.h"
#include "tools/xmlsettings/round_trip.h"
#include "tools/xmlsettings/value_input.h"

namespace xmlsettings_tool {

using xmlsettings::TXMLKey;
using xmlsettings::TXMLSettings;
using xmlsettings::TXMLValue;

// The watch's side of a WatchStop: lines handed over by the store's watcher thread, printed
// by the watch's own thread until a stop.
class WatchChannel {
 public:
  explicit WatchChannel(WatchStop& stop) : stop_(stop) {}

  // Called once the store's callback is in place.
  void Started() {
    {
      std::lock_guard lock(stop_.mutex_);
      stop_.watching_ = true;
    }
    stop_.wake_.notify_all();
  }

  void Hand(std::vector<std::string> lines) {
    if (lines.empty()) return;
    {
      std::lock_guard lock(stop_.mutex_);
      for (std::string& line : lines) stop_.lines_.push_back(std::move(line));
    }
    stop_.wake_.notify_all();
  }

  // Sleeps until there is a line to print or a stop; prints what was handed over before the
  // stop, then returns.
  void PrintUntilStopped(std::ostream& out) {
    std::unique_lock lock(stop_.mutex_);
    for (;;) {
      stop_.wake_.wait(lock, [&] { return stop_.stopped_ || !stop_.lines_.empty(); });
      while (!stop_.lines_.empty()) {
        const std::string line = std::move(stop_.lines_.front());
        stop_.lines_.pop_front();
        lock.unlock();
        out << line << std::endl;
        lock.lock();
      }
      if (stop_.stopped_) return;
    }
  }

 private:
  WatchStop& stop_;
};

void WatchStop::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

void WatchStop::WaitUntilWatching() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return watching_; });
}

namespace {

int Fail(std::ostream& err, int code, const std::string& text) {
  err << "xmlsettings: " << text << "\n";
  return code;
}

// The names of a path without its leading "\" (and, for a key path, a trailing "\"), or
// std::nullopt when a name is empty. Empty text (or "\" as a key path) is the root: no names.
std::optional<std::vector<std::u16string>> SplitPath(const std::string& path, bool key_path) {
  std::u16string text = xmlsettings::Utf8ToWide(path);
  if (!text.empty() && text.front() == u'\\') text.erase(0, 1);
  if (key_path && !text.empty() && text.back() == u'\\') text.pop_back();
  std::vector<std::u16string> names;
  if (text.empty()) {
    if (key_path) return names;
    return std::nullopt;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(u'\\', start);
    names.push_back(text.substr(start, end == std::u16string::npos ? end : end - start));
    if (names.back().empty()) return std::nullopt;
    if (end == std::u16string::npos) return names;
    start = end + 1;
  }
}

// "\A\B\" for a key path, "\A\B\Name" for a value path.
std::string JoinPath(const std::vector<std::u16string>& names, bool key_path) {
  std::string path;
  for (const std::u16string& name : names) path += "\\" + xmlsettings::WideToUtf8(name);
  if (key_path) path += "\\";
  return path;
}

// The key of a key path's names, walking down from the root; null when one is missing.
TXMLKey* WalkKeys(TXMLSettings& store, const std::vector<std::u16string>& names,
                  std::size_t count) {
  TXMLKey* key = store.GetRoot();
  for (std::size_t i = 0; i < count && key != nullptr; ++i) key = key->FindKey(names[i]);
  return key;
}

// `text` as a JSON string for a message, cut after 80 bytes (between two characters).
std::string Quoted(const std::string& text) {
  constexpr std::size_t kShown = 80;
  if (text.size() <= kShown) return JsonString(text);
  return JsonString(text.substr(0, xmlsettings::Utf8CutBefore(text, kShown))) + "...";
}

class StoreSession {
 public:
  StoreSession(const CommandLine& command, bool monitor)
      : command_(command),
        store_(monitor),
        application_(xmlsettings::Utf8ToWide(command.application)),
        file_(xmlsettings::WideToUtf8(store_.GetSettingsFilePath(command.all_users, store_.MakerName(),
                                                application_))) {}

  TXMLSettings& Store() { return store_; }
  const std::string& File() const { return file_; }

  // Reads the file into the store. A missing file is an empty tree (`exists` false); a file
  // that cannot be read or parsed ends the command with kExitFileError.
  std::optional<int> Load(std::ostream& err) {
    if (store_.Load(command_.all_users, application_)) return std::nullopt;
    std::error_code status_error;
    const std::filesystem::file_status status = std::filesystem::status(file_, status_error);
    if (status.type() == std::filesystem::file_type::not_found) {
      exists_ = false;
      return std::nullopt;
    }
    if (!std::filesystem::is_regular_file(status)) {
      return Fail(err, kExitFileError, file_ + " is not a file");
    }
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
      return Fail(err, kExitFileError, "cannot read " + file_ + ": " + std::strerror(errno));
    }
    // Readable but rejected: the store has reported the malformed file already.
    return kExitFileError;
  }
  bool Exists() const { return exists_; }

  // Writes the tree back. The file is replaced whole or not at all, so a failure here means
  // the file is unchanged.
  int Save(std::ostream& err) {
    const xmlsettings::SaveResult saved = store_.Save(application_);
    if (!saved) return Fail(err, kExitFileError, "could not save " + xmlsettings::WideToUtf8(saved.reason()));
    return kExitOk;
  }

 private:
  const CommandLine& command_;
  TXMLSettings store_;
  std::u16string application_;
  std::string file_;
  bool exists_ = true;
};

int RunGet(const CommandLine& command, std::ostream& out, std::ostream& err) {
  const auto names = SplitPath(command.path, false);
  if (!names) return Fail(err, kExitUsage, "the path \"" + command.path + "\" has an empty name");
  StoreSession session(command, false);
  if (auto failed = session.Load(err)) return *failed;
  const std::string path = JoinPath(*names, false);
  const TXMLValue* value = session.Store().FindValueByPath(xmlsettings::Utf8ToWide(path));
  if (value == nullptr) return Fail(err, kExitNotFound, "no value " + path + " in " + session.File());
  out << (command.json ? JsonValue(path, *value) : ValueText(*value)) << "\n";
  return kExitOk;
}

// The value of set --stdin: standard input whole, less one final line end (which no value
// could keep: the file folds line breaks). std::nullopt when it is larger than a settings
// file may be.
std::optional<std::string> ReadStdinValue(std::istream& in) {
  std::string value;
  char buffer[64 * 1024];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    value.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (value.size() > xmlsettings::kMaxSettingsFileBytes) return std::nullopt;
  }
  if (!value.empty() && value.back() == '\n') value.pop_back();
  if (!value.empty() && value.back() == '\r') value.pop_back();
  return value;
}

int RunSet(const CommandLine& command, std::istream& in, std::ostream& err) {
  const auto names = SplitPath(command.path, false);
  if (!names) return Fail(err, kExitUsage, "the path \"" + command.path + "\" has an empty name");
  std::string text = command.value;
  if (command.value_from_stdin) {
    std::optional<std::string> read = ReadStdinValue(in);
    if (!read) return Fail(err, kExitUsage, "the value on standard input is larger than a settings file may be");
    text = std::move(*read);
  }
  if (!xmlsettings::IsValidUtf8(text)) {
    return Fail(err, kExitUsage, std::string("the value ") + (command.value_from_stdin ? "on standard input " : "") +
                                     "is not valid UTF-8");
  }
  std::optional<xmlsettings::TXMLValueType> type;
  if (command.type) {
    type = TypeFromName(*command.type);
    if (!type) return Fail(err, kExitUsage, "unknown type " + *command.type);
  }
  StoreSession session(command, false);
  if (auto failed = session.Load(err)) return *failed;
  const std::u16string path = xmlsettings::Utf8ToWide(JoinPath(*names, false));
  TXMLValue* value = session.Store().FindValueByPath(path);
  if (!type) type = value != nullptr ? value->GetType() : xmlsettings::TXMLValueType::String;
  const auto content = ParseContent(*type, xmlsettings::Utf8ToWide(text));
  if (!content) {
    return Fail(err, kExitUsage, Quoted(text) + " is not a valid " +
                                     xmlsettings::WideToUtf8(xmlsettings::TypeName(*type)) + " value");
  }
  if (value == nullptr) value = session.Store().CreateValueByPath(path, *type);
  if (value == nullptr) return Fail(err, kExitUsage, "cannot create a value at " + xmlsettings::WideToUtf8(path));
  AssignContent(*value, *content);
  const std::vector<std::u16string> keys(names->begin(), names->end() - 1);
  if (auto problem = RoundTripProblem(keys, *value)) {
    return Fail(err, kExitUsage, "cannot store " + Quoted(text) + " at " + JoinPath(*names, false) +
                                     " unchanged: " + *problem);
  }
  return session.Save(err);
}

int RunDelete(const CommandLine& command, std::ostream& err) {
  const auto names = SplitPath(command.path, false);
  if (!names) return Fail(err, kExitUsage, "the path \"" + command.path + "\" has an empty name");
  StoreSession session(command, false);
  if (auto failed = session.Load(err)) return *failed;
  const std::u16string path = xmlsettings::Utf8ToWide(JoinPath(*names, false));
  TXMLSettings& store = session.Store();
  if (!store.RemoveValue(path) && !store.RemoveKey(path)) {
    return Fail(err, kExitNotFound,
                "no value or key " + JoinPath(*names, false) + " in " + session.File());
  }
  return session.Save(err);
}

int RunList(const CommandLine& command, std::ostream& out, std::ostream& err, bool dump) {
  const auto names = SplitPath(command.path, true);
  if (!names) return Fail(err, kExitUsage, "the path \"" + command.path + "\" has an empty name");
  StoreSession session(command, false);
  if (auto failed = session.Load(err)) return *failed;
  const TXMLKey* key = WalkKeys(session.Store(), *names, names->size());
  const std::string path = JoinPath(*names, true);
  if (key == nullptr) return Fail(err, kExitNotFound, "no key " + path + " in " + session.File());
  const bool recursive = dump || command.recursive;
  if (!command.json) {
    WritePlainKey(out, *key, path, recursive);
    return kExitOk;
  }
  if (dump) {
    const TXMLSettings& store = session.Store();
    out << "{\"file\":" << JsonString(session.File())
        << ",\"application\":" << JsonString(xmlsettings::WideToUtf8(store.ApplicationName()))
        << ",\"program\":" << JsonString(xmlsettings::WideToUtf8(store.ProgramName())) << ",\"root\":";
  }
  WriteJsonKey(out, *key, path, recursive);
  out << (dump ? "}\n" : "\n");
  return kExitOk;
}

int RunWatch(const CommandLine& command, std::ostream& out, std::ostream& err, WatchStop& stop) {
  const auto names = SplitPath(command.path, true);
  if (!names) return Fail(err, kExitUsage, "the path \"" + command.path + "\" has an empty name");
  const std::u16string prefix = xmlsettings::Utf8ToWide(names->empty() ? "" : JoinPath(*names, false));
  StoreSession session(command, true);
  if (auto failed = session.Load(err)) return *failed;
  if (!session.Exists()) return Fail(err, kExitNotFound, "no settings file " + session.File());
  TXMLSettings& store = session.Store();
  WatchChannel channel(stop);
  // On the store's watcher thread, under the tree's lock: the lines are made here, from the
  // merged tree, and printed by this thread, so a slow reader never holds up the watcher.
  store.SetChangeCallback([&](const std::vector<std::u16string>& changed) {
    std::vector<std::string> lines;
    for (const std::u16string& path : changed) {
      const bool under = prefix.empty() || path == prefix ||
                         (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
                          path[prefix.size()] == u'\\');
      const TXMLValue* value = under ? store.FindValueByPath(path) : nullptr;
      if (value == nullptr) continue;
      const std::string text_path = xmlsettings::WideToUtf8(path);
      lines.push_back(command.json ? JsonValue(text_path, *value) : PlainValueLine(text_path, *value));
    }
    channel.Hand(std::move(lines));
  });
  channel.Started();
  channel.PrintUntilStopped(out);
  store.SetChangeCallback(nullptr);
  return kExitOk;
}

// Counts the values under a key.
int CountValues(const TXMLKey& key) {
  int count = static_cast<int>(key.Values().size());
  for (const auto& [name, sub_key] : key.Keys()) count += CountValues(*sub_key);
  return count;
}

// Why a file could not be read, for check's report.
std::string ReadFailureText(std::error_code error) {
  if (error == std::errc::invalid_argument) return "not a regular file";
  if (error == std::errc::file_too_large) return "larger than a settings file may be";
  return error.message();
}

int RunCheck(const CommandLine& command, std::ostream& out) {
  // Only a regular file of a settings file's size is read, without blocking: a folder, a
  // device, a FIFO or an endless file is refused before anything is read.
  const auto bytes = platform::ReadRegularFile(command.file, xmlsettings::kMaxSettingsFileBytes);
  std::string report;
  std::optional<xmlsettings::ParsedSettingsFile> parsed;
  if (!bytes) {
    report = "cannot read " + command.file + ": " + ReadFailureText(bytes.error());
  } else {
    parsed = xmlsettings::ParseSettingsXml(bytes.value());
    // The store's own words for a file its reader rejects.
    if (!parsed) report = "The XML configuration file " + command.file + " has improper format";
  }
  const int values = parsed && parsed->configuration ? CountValues(*parsed->configuration) : 0;
  if (command.json) {
    out << "{\"file\":" << JsonString(command.file) << ",\"ok\":" << (parsed ? "true" : "false");
    if (parsed) {
      out << ",\"application\":" << JsonString(xmlsettings::WideToUtf8(parsed->application_name))
          << ",\"program\":" << JsonString(xmlsettings::WideToUtf8(parsed->program_name))
          << ",\"values\":" << values;
    } else {
      out << ",\"report\":" << JsonString(report);
    }
    out << "}\n";
  } else if (parsed) {
    out << "ok: " << command.file << ": application \"" << xmlsettings::WideToUtf8(parsed->application_name)
        << "\", program \"" << xmlsettings::WideToUtf8(parsed->program_name) << "\", " << values
        << (values == 1 ? " value\n" : " values\n");
  } else {
    out << report << "\n";
  }
  return parsed ? kExitOk : kExitNotFound;
}

}  // namespace

int RunCommand(const CommandLine& command, std::istream& in, std::ostream& out, std::ostream& err,
               WatchStop& stop) {
  switch (command.action) {
    case Action::kHelp: out << kUsageText; return kExitOk;
    case Action::kVersion: out << kVersionText << "\n"; return kExitOk;
    case Action::kGet: return RunGet(command, out, err);
    case Action::kSet: return RunSet(command, in, err);
    case Action::kDelete: return RunDelete(command, err);
    case Action::kList: return RunList(command, out, err, false);
    case Action::kDump: return RunList(command, out, err, true);
    case Action::kCheck: return RunCheck(command, out);
    case Action::kWatch: return RunWatch(command, out, err, stop);
  }
  return kExitUsage;
}

int RunXmlSettings(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err, WatchStop& stop) {
  const ParsedCommandLine parsed = ParseCommandLine(args);
  if (!parsed.command) return Fail(err, kExitUsage, parsed.error);
  return RunCommand(*parsed.command, in, out, err, stop);
}

}  // namespace xmlsettings_tool
