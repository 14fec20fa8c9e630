// TXMLSettings::SaveAll, Save and SaveToPath: the whole tree written to a settings file.
// SaveAll reports a failure; Save and SaveToPath return it instead.
//
// The text streams straight into a temporary file beside the settings file, which is then
// flushed to disk and renamed over it (platform::AtomicFileWriter): a crash, a full disk or a
// failed write leaves the old file as it was, never an empty or cut-short one, and the text is
// never held whole in memory. A text of more than one piece is written to the file on a
// second thread while the writer makes the next pieces (PiecePipeline), and the pieces are
// handed on to the disk as they are written (AtomicFileWriter::StartFlush), so the disk works
// meanwhile and the final flush waits only for the last. Creating the file is tried up to 100
// times, 5 ms apart, for failures that may pass (another process holding the folder, a folder
// being created); a failure while writing the bytes (disk full, file too large, I/O error) is
// final. A text the store's own reader would reject (nesting or a text beyond its
// parser's limits, a file beyond kMaxSettingsFileBytes) is not written at all: the old file
// stays readable.
//
// The all-users folder is shared by every account and kept sticky (01777): an account can then
// remove or rename only its own files there, and a link that another account planted under a
// settings file's name is neither followed nor written through (platform/files.h). Where the
// all-users file belongs to another account, so that the sticky folder refuses its replacement
// by rename, it is written in place under its lock. Per-user files and their links are
// written as before.
//
// Saves of one folder are serialised across processes by the folder's lock
// (platform::FolderLock). A watching store saving its watched file holds the watch-list lock
// throughout: it first merges a version of the file its watch has not merged yet, then writes,
// then records the version it wrote (change_monitor.h), so no value another process saved is
// lost.
#include <chrono>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/system_error.h"
#include "settings/change_monitor.h"
#include "settings/piece_pipeline.h"
#include "settings/report.h"
#include "settings/text_helpers.h"
#include "settings/xml_reader.h"
#include "settings/xml_settings.h"
#include "settings/xml_writer.h"

namespace xmlsettings {
namespace {

constexpr int kCreateAttempts = 100;
constexpr auto kRetryWait = std::chrono::milliseconds(5);

constexpr std::u16string_view kCannotCreate = u"can not be create.d (SaveAll)";
constexpr std::u16string_view kCannotWrite = u"can not be written (SaveAll)";

// Well inside every limit the reader sets (256 levels, 10,000,000 characters of text, 50,000
// bytes of name, kMaxSettingsFileBytes of file); only a text beyond these is read back before
// it is kept.
constexpr SettingsXmlShape kSurelyReadable{200, 1'000'000, 1'000, std::size_t{1} << 27};

bool SurelyReadable(const SettingsXmlShape& shape) {
  return shape.deepest_level <= kSurelyReadable.deepest_level &&
         shape.longest_text <= kSurelyReadable.longest_text &&
         shape.longest_name <= kSurelyReadable.longest_name &&
         shape.total_bytes <= kSurelyReadable.total_bytes;
}

// Failures of writing the bytes rather than of creating the file: trying again would only
// fail again, and the old file is still intact.
bool IsWriteFailure(std::error_code error) {
  return error == std::errc::no_space_on_device || error == std::errc::file_too_large ||
         error == std::errc::io_error;
}

// Failures that trying again cannot mend: something that is not a regular file in the
// file's place, or a link the rules for shared folders refuse.
bool IsFinal(std::error_code error) {
  return error == std::errc::is_a_directory || error == std::errc::invalid_argument ||
         error == std::errc::permission_denied || error == std::errc::too_many_links ||
         error == std::errc::too_many_symbolic_link_levels;
}

void ReportSaveFailure(const std::u16string& path, std::u16string_view what, int error_code) {
  platform::SetLastErrorCode(error_code);
  std::u16string text = SettingsFileErrorText(path, what);
  platform::SetLastErrorCode(error_code);
  ReportMessage(text, u"Error", MB_OK | MB_ICONERROR);
}

// Streams the settings text into the open temporary file; false when the store's reader would
// reject that text.
using ProduceText = std::function<bool(platform::AtomicFileWriter& file)>;

// Why a write failed: the report's words and the system error.
struct FileFailure {
  std::u16string_view what;
  int error_code = 0;
};

// Replaces the file at `full_path` with the text `produce` writes, creating the last level of
// its folder first; the version written, or why nothing was written.
struct WriteOutcome {
  std::optional<platform::FileVersion> written;
  FileFailure failure;
};

WriteOutcome WriteSettingsFile(const std::u16string& full_path, platform::FileAccess access,
                               const ProduceText& produce) {
  const std::string path = WideToUtf8(full_path);
  const std::string folder = DirectoryPart(path);
  for (int attempt = 1; attempt <= kCreateAttempts; ++attempt) {
    (void)platform::MakeDirectory(folder, access);  // an existing folder is fine
    platform::AtomicFileWriter file;
    std::error_code error = file.Open(path, access);
    if (!error) {
      if (!produce(file)) {
        return {std::nullopt, {kCannotWrite, static_cast<int>(std::errc::value_too_large)}};
      }  // the temporary file goes with `file`
      error = file.Commit();
      if (!error) return {file.WrittenVersion(), {}};
    }
    if (IsWriteFailure(error) || IsFinal(error)) {
      return {std::nullopt, {IsWriteFailure(error) ? kCannotWrite : kCannotCreate, error.value()}};
    }
    if (attempt == kCreateAttempts) return {std::nullopt, {kCannotCreate, error.value()}};
    std::this_thread::sleep_for(kRetryWait);
  }
  return {std::nullopt, {kCannotCreate, 0}};
}

}  // namespace

std::optional<TXMLSettings::WriteFailure> TXMLSettings::WriteTree(const std::u16string& full_path, bool common) {
  const platform::FileAccess access = SettingsFileAccess(common);
  const std::string folder = DirectoryPart(WideToUtf8(full_path));
  if (InChangeCallback()) {
    // The watcher holds the tree's lock here; the folder's lock taken now could deadlock
    // against a save on another thread that holds it and waits for the tree.
    return WriteFailure{full_path, kCannotWrite, static_cast<int>(std::errc::resource_deadlock_would_occur)};
  }
  (void)platform::MakeDirectory(folder, access);  // an existing folder is fine
  if (common) (void)platform::KeepSharedFolderSticky(folder);
  const platform::FolderLock folder_lock(folder);

  auto lock = LockTree();  // no merge may change the tree from here until its version is recorded
  const bool watched = Monitor_ && WatchedPath_ == full_path;
  if (watched) MergeUnseenVersion(full_path, this);

  const ProduceText produce = [this](platform::AtomicFileWriter& file) {
    SettingsXmlShape shape;
    {
      // A write error stays in `file` and comes back from its Commit.
      PiecePipeline pipeline([&file](std::string_view bytes) {
        (void)file.Write(bytes);
        file.StartFlush();
      });
      StreamSettingsXml(
          *Root_, ApplicationName_, ProgramName_, [&pipeline](std::string_view bytes) { pipeline.Put(bytes); },
          &shape, [&pipeline] { pipeline.Finish(); });
    }
    if (shape.total_bytes > kMaxSettingsFileBytes) return false;
    if (SurelyReadable(shape)) return true;
    return ParseSettingsXml(WriteSettingsXml(*Root_, ApplicationName_, ProgramName_)).has_value();
  };
  WriteOutcome outcome;
  try {
    outcome = WriteSettingsFile(full_path, access, produce);
  } catch (const std::bad_alloc&) {
    outcome.failure = {kCannotWrite, static_cast<int>(std::errc::not_enough_memory)};
  }
  if (!outcome.written) {
    return WriteFailure{full_path, outcome.failure.what, outcome.failure.error_code};
  }
  // The store's own write must not make it reload its file.
  if (watched) RecordOwnWrite(full_path, this, *outcome.written);
  return std::nullopt;
}

void TXMLSettings::SaveAll(const std::u16string& application) {
  const std::u16string full_path = GetSettingsFilePath(Common_, MakerName_, application);
  if (std::optional<WriteFailure> failure = WriteTree(full_path, Common_)) {
    ReportSaveFailure(failure->path, failure->what, failure->error_code);
  }
}

SaveResult TXMLSettings::ResultOf(const std::optional<WriteFailure>& failure) {
  if (!failure) return {};
  const std::error_code error(failure->error_code, std::generic_category());
  const std::u16string_view what = failure->what == kCannotCreate ? u"cannot be created" : u"cannot be written";
  return SaveResult(failure->path + u" " + std::u16string(what) + u": " + SystemErrorText(static_cast<uint32_t>(failure->error_code)),
                    error);
}

SaveResult TXMLSettings::Save(const std::u16string& application) {
  return ResultOf(WriteTree(GetSettingsFilePath(Common_, MakerName_, application), Common_));
}

SaveResult TXMLSettings::Save(const std::string& application_utf8) {
  return Save(Utf8ToWide(application_utf8));
}

SaveResult TXMLSettings::SaveToPath(const std::u16string& full_path) {
  return ResultOf(WriteTree(full_path, false));
}

void TXMLSettings::SaveAll(const std::string& application_utf8) {
  SaveAll(Utf8ToWide(application_utf8));
}

}  // namespace xmlsettings
