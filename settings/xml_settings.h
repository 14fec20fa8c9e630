// The settings store: one settings tree, the XML file it belongs to, and access to values by
// path.
//
// Files. A store's file lies in the per-user or the all-users application-data folder, in the
// maker's folder "Nortwick": <folder>/Nortwick/<application>.xml (see GetSettingsFilePath). Load
// merges a file into the tree; SaveAll writes the whole tree back. Nothing is saved implicitly.
// Every file is read without blocking, only when it is a regular file of at most 256 MiB. The
// all-users folder is sticky (01777) and shared by every account: a symbolic link there is
// followed only when it belongs to the caller or to the folder's owner, and another account's
// all-users file, which the sticky folder keeps from being replaced by rename, is written in
// place.
//
// Paths. A value path is key names and a value name joined by "\" (the only separator; value
// paths are not file paths): "\A\B\Size" is the value Size in key B of key A of the root. A
// leading "\" makes a path absolute; any other path is relative to the root. A path without
// "\" names a value of the root key. Names are compared exactly and case-sensitively.
//
// Threads. A store without monitoring takes no locks. A watching store (monitor on) may have
// values merged into its tree by the change monitor's thread, so each of its operations holds
// the monitor's lock while it runs, and a caller that keeps a key or value pointer from it
// (GetRoot, Find*/Create*ByPath) holds LockTree while it uses the pointer. The destructor leaves
// monitoring before it destroys the tree.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "settings/xml_tree.h"

namespace xmlsettings {

// The outcome of TXMLSettings::Save and SaveToPath: success, or why the file was not written
// (it is then as it was before).
class SaveResult {
 public:
  SaveResult() = default;  // success
  SaveResult(std::u16string reason, std::error_code error) : ok_(false), reason_(std::move(reason)), error_(error) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  // "<path> cannot be created: <system text>" or "<path> cannot be written: <system text>";
  // empty on success.
  const std::u16string& reason() const { return reason_; }
  // The system error behind the failure (std::errc::value_too_large for a tree whose file
  // would be too large to read back).
  std::error_code error() const { return error_; }

 private:
  bool ok_ = true;
  std::u16string reason_;
  std::error_code error_;
};

class TXMLSettings {
 public:
  // A store with an empty tree. The first store of the process determines the settings folders
  // (user: $XDG_CONFIG_HOME or ~/.config; all users: the first of $XDG_CONFIG_DIRS or /etc/xdg,
  // else the user's folder); every store builds the shared file permissions, and a store with
  // `monitor` on joins change monitoring at once.
  explicit TXMLSettings(bool monitor);
  // Leaves change monitoring first, so that no merge into the tree runs or starts, then
  // destroys the tree. Unsaved changes are discarded.
  ~TXMLSettings();
  TXMLSettings(const TXMLSettings&) = delete;
  TXMLSettings& operator=(const TXMLSettings&) = delete;

  // ---- Files ----

  // Merges the settings file of `application` (all-users with `common`, else per-user) into
  // the tree; true when it was read and parsed. A missing or unreadable file gives false
  // without a message; a malformed one is reported ("The XML configuration file <path> has
  // improper format") and gives false. On failure the tree and the names are unchanged.
  // FilePath and Common are set before reading, so they hold also after a failure. A watching
  // store drops its old watch and, on success, watches the loaded file.
  bool Load(bool common, const std::u16string& application);
  bool Load(bool common, const std::string& application_utf8);
  // As Load for the file at `full_path`; FilePath and Common are left as they are.
  bool LoadFromPath(const std::u16string& full_path);

  // Writes the whole tree to the file of `application`, per-user or all-users as the last Load
  // was told (per-user without a Load). Failures are reported, never returned; the tree and
  // the store's fields are unchanged.
  //
  // What a saved file gives back. The layout of settings files folds white space, and stored
  // files and other programs rely on that layout, so a few texts do not come back from a
  // file exactly as they were set. In every text the file holds (String contents, the text
  // of a MultiString with its quote characters and delimiters, key and value names, metadata
  // texts and attributes):
  //   - each run of spaces, tabs, CRs and LFs is written as one space, and a reader drops the
  //     spaces at both ends: "a  b" and "a\tb" read back as "a b", " a " as "a";
  //   - the characters XML 1.0 cannot carry (code 0, the other control characters but tab, CR
  //     and LF, unpaired surrogates, U+FFFE, U+FFFF) are written as U+FFFD.
  // Every other text, and every number, date, Boolean and byte string, reads back unchanged
  // (a Float as its ten-digit text). A caller that must keep such a text exactly stores it
  // in another form, a Binary value of its UTF-8 bytes say.
  void SaveAll(const std::u16string& application);
  void SaveAll(const std::string& application_utf8);
  // As SaveAll, but a failure is returned, not reported.
  SaveResult Save(const std::u16string& application);
  SaveResult Save(const std::string& application_utf8);
  // As Save for the file at `full_path` (the last level of its folder is created when
  // missing; a new file is private to the user); FilePath and Common are left as they are.
  SaveResult SaveToPath(const std::u16string& full_path);

  // <folder>/<maker>/<FileNamePart(application)>.xml, the folder being the per-user or (common)
  // the all-users application-data folder. A folder part of `application` ("/", "\" or ":") is
  // dropped, so the file never leaves the maker's folder. An undetermined folder is empty text,
  // and the path then starts with "/".
  std::u16string GetSettingsFilePath(bool common, const std::u16string& maker,
                                     const std::u16string& application) const;

  // ---- Paths ----

  // The root key "$$$Root$$$".
  TXMLKey* GetRoot();
  // A path starting with "\" unchanged; any other path joined to the current path "\" (so
  // "A\B" gives "\A\B", empty text gives "\").
  std::u16string MakeAbsolutePath(const std::u16string& path) const;
  // The key at a key path, or null. Empty text and "\" give the root; an empty name (two "\"
  // in a row) ends the walk at the key reached so far.
  TXMLKey* FindKeyByPath(const std::u16string& path);
  // The key at a key path, creating missing keys on the way; empty text gives the root. Null
  // when the path holds an empty name ("\" alone, two "\" in a row); keys created before that
  // name stay.
  TXMLKey* CreateKeyByPath(const std::u16string& path);
  // The value at a value path, or null.
  TXMLValue* FindValueByPath(const std::u16string& path);
  // A new value at a value path, with the keys of the path created; it replaces a value of the
  // same name. Initial content: false, 0, 0.0, 1.1.1900 00:00:00, empty text, no items (with
  // " and ,), no bytes. Null when the key path holds an empty name, or for an unknown type code
  // (the keys of the path have been created then).
  TXMLValue* CreateValueByPath(const std::u16string& path, TXMLValueType type);
  TXMLValue* CreateValueByPath(const std::u16string& path, uint32_t type_code);

  // ---- Values as text ----
  // The 8-bit overloads take and give UTF-8.

  // The value's text (GetAsText), or `def` when there is no value at the path.
  std::u16string GetString(const std::u16string& path, const std::u16string& def);
  std::string GetString(const std::string& path, const std::string& def);
  // The value's items (GetAsMultiString), or no items when there is no value at the path.
  std::vector<std::u16string> GetMultiString(const std::u16string& path);
  std::vector<std::u16string> GetMultiString(const std::string& path);
  // Sets the value at the path to a String (creating it and its keys when missing); false only
  // when the value can be neither found nor created (an empty name in the key path). The
  // tree keeps the text exactly; a saved file gives it back folded (see SaveAll).
  bool SetString(const std::u16string& path, const std::u16string& text);
  bool SetString(const std::string& path, const std::string& text);
  // Sets the value at the path to a MultiString of `items` with the quotation mark and the
  // comma (also when the value had characters of its own); false as for SetString. A saved
  // file folds white space inside items as it does in every text (see SaveAll), and an item
  // that holds the comma reads back as two.
  bool SetMultiString(const std::u16string& path, const std::vector<std::u16string>& items);
  bool SetMultiString(const std::string& path, const std::vector<std::u16string>& items);

  // Clears the Modified flag of every value of the tree.
  void ClearModified();

  // ---- Removing ----
  // The 8-bit overloads take UTF-8.

  // Takes the value at a value path, or the key at a key path with all it holds, out of the
  // tree; false, with nothing changed, when there is none, when the path holds an empty name,
  // and for the root key (empty text or "\"). Like every change, it reaches the file with the
  // next save.
  bool RemoveValue(const std::u16string& path);
  bool RemoveValue(const std::string& path_utf8);
  bool RemoveKey(const std::u16string& path);
  bool RemoveKey(const std::string& path_utf8);

  // ---- Typed values with a default ----
  // The value at `path` as the type asked for, or `def` when there is no value there or it
  // cannot give that type. A value of the type gives its content; a value of another type
  // gives what its text (GetString) reads as by that type's text rule (TextToBool, TextToInt,
  // TextToInt64, TextToFloat, TextToDateTime in value_text.h), so the String "42" gives the
  // Integer 42 and the String "abc" gives `def`. Binary and MultiString content comes only
  // from values of those types.
  bool GetBool(const std::u16string& path, bool def);
  bool GetBool(const std::string& path_utf8, bool def);
  int32_t GetInteger(const std::u16string& path, int32_t def);
  int32_t GetInteger(const std::string& path_utf8, int32_t def);
  int64_t GetInt64(const std::u16string& path, int64_t def);
  int64_t GetInt64(const std::string& path_utf8, int64_t def);
  double GetFloat(const std::u16string& path, double def);
  double GetFloat(const std::string& path_utf8, double def);
  TXMLDateTime GetDateTime(const std::u16string& path, const TXMLDateTime& def);
  TXMLDateTime GetDateTime(const std::string& path_utf8, const TXMLDateTime& def);
  std::vector<uint8_t> GetBinary(const std::u16string& path, const std::vector<uint8_t>& def);
  std::vector<uint8_t> GetBinary(const std::string& path_utf8, const std::vector<uint8_t>& def);
  std::vector<std::u16string> GetMultiString(const std::u16string& path,
                                             const std::vector<std::u16string>& def);
  std::vector<std::u16string> GetMultiString(const std::string& path_utf8,
                                             const std::vector<std::u16string>& def);

  // ---- Change callback ----

  // Receives the absolute paths ("\A\B\Name") of the values a merge changed.
  using ChangeCallback = std::function<void(const std::vector<std::u16string>& changed_paths)>;
  // For a watching store: `callback` is called on the change monitor's thread each time that
  // thread has merged a new version of the watched file into this store and the merge changed
  // at least one value. An empty function removes it. A store without monitoring never
  // changes by itself: it keeps no callback and gives false.
  //
  // The callback runs under the lock that LockTree takes, so no merge into any store runs
  // meanwhile, and it may read and change this store's tree and any other store's (the path
  // accessors, the typed reads, Remove*, Set*, GetRoot) and replace or remove its own
  // callback. It must be short, and it must not wait for another thread that uses a watching
  // store. Its file work belongs on another thread: within a callback Load and LoadFromPath
  // give false, Save and SaveToPath fail with std::errc::resource_deadlock_would_occur, and
  // SaveAll reports that failure, all without touching a file (a save takes a folder lock
  // that another thread may hold while it waits for this lock). Constructing or destroying a
  // watching store inside a callback, this store included, is not allowed at all: it would
  // wait for the callback's own thread. An exception that leaves the callback is caught and
  // dropped; the callback stays set and is called again for later changes.
  //
  // Not called for: a load; the merge with which a save first takes in a version of the file
  // that the watcher has not merged yet; values that the merge leaves alone (a value changed
  // in memory since the file was last read keeps its content; a value gone from the file
  // stays). The destructor removes the callback before it destroys the tree.
  bool SetChangeCallback(ChangeCallback callback);

  // ---- Threads ----

  // For a watching store, holds the lock under which the change monitor merges into the tree
  // (recursive, shared by every watching store of the process), so that no merge runs while the
  // caller walks or changes the tree; an empty lock for a store without monitoring, whose tree
  // no other thread touches. Never construct or destroy a watching store while holding it.
  std::unique_lock<std::recursive_mutex> LockTree() const;

  // ---- Fields ----

  // The application and program names of the last file read (attributes "Name" of the root
  // element and of "Program"); empty in a new store. SaveAll writes them back.
  const std::u16string& ApplicationName() const { return ApplicationName_; }
  const std::u16string& ProgramName() const { return ProgramName_; }
  // Full path of the file the last Load was given (set also when it failed).
  const std::u16string& FilePath() const { return FilePath_; }
  // Whether the last Load was for the all-users file; false in a new store. SaveAll uses it.
  bool Common() const { return Common_; }
  // The file the store watches for changes; empty when it watches none.
  const std::u16string& WatchedPath() const { return WatchedPath_; }
  // Whether the store takes part in change monitoring (constructor argument).
  bool Monitor() const { return Monitor_; }
  // "Nortwick", the maker's folder name.
  const std::u16string& MakerName() const { return MakerName_; }

 private:
  // Drops the store's watch before a load.
  void DropWatch();
  // Reads the file at `path` and merges it into the tree; on success sets the names and, when
  // watching, watches the file.
  bool ReadAndWatch(const std::u16string& path);
  // Why a save wrote nothing: the report's words and the system error.
  struct WriteFailure {
    std::u16string path;
    std::u16string_view what;
    int error_code = 0;
  };
  // Writes the tree to `full_path` (all-users permissions with `common`); nothing on success.
  std::optional<WriteFailure> WriteTree(const std::u16string& full_path, bool common);
  static SaveResult ResultOf(const std::optional<WriteFailure>& failure);

  // The tree. The store keeps no parsed document and no parser state: the reader streams the
  // file into plain records and merges them, and nothing reads a document afterwards.
  std::unique_ptr<TXMLKey> Root_;
  std::u16string FilePath_;
  std::u16string ApplicationName_;
  std::u16string ProgramName_;
  std::u16string WatchedPath_;
  bool Common_ = false;
  // Relative paths resolve against these; nothing changes them after construction.
  std::u16string CurrentPath_;
  TXMLKey* CurrentKey_ = nullptr;
  bool Monitor_ = false;
  std::u16string MakerName_;
};

}  // namespace xmlsettings
