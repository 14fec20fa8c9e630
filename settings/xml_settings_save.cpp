// TXMLSettings::SaveAll: the whole tree written to its settings file.
//
// The file is replaced atomically (platform::WriteFileAtomically: a temporary file beside it,
// flushed, renamed over it), so a crash, a full disk or a failed write leaves the old file as it
// was instead of an empty or cut-short one. Creating the file is tried up to 100 times, 5 ms
// apart, for failures that may pass (another process holding the folder, a folder being
// created); a failure while writing the bytes (disk full, file too large, I/O error) is final.
#include <chrono>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/system_error.h"
#include "settings/change_monitor.h"
#include "settings/report.h"
#include "settings/text_helpers.h"
#include "settings/xml_settings.h"
#include "settings/xml_writer.h"

namespace xmlsettings {
namespace {

constexpr int kCreateAttempts = 100;
constexpr auto kRetryWait = std::chrono::milliseconds(5);

constexpr std::u16string_view kCannotCreate = u"can not be create.d (SaveAll)";
constexpr std::u16string_view kCannotWrite = u"can not be written (SaveAll)";

// Failures of writing the bytes rather than of creating the file: trying again would only
// fail again, and the old file is still intact.
bool IsWriteFailure(std::error_code error) {
  return error == std::errc::no_space_on_device || error == std::errc::file_too_large ||
         error == std::errc::io_error;
}

void ReportSaveFailure(const std::u16string& path, std::u16string_view what, int error_code) {
  platform::SetLastErrorCode(error_code);
  std::u16string text = SettingsFileErrorText(path, what);
  platform::SetLastErrorCode(error_code);
  ReportMessage(text, u"Error", MB_OK | MB_ICONERROR);
}

// Writes `bytes` to the file at `full_path`, creating the last level of its folder first.
void WriteSettingsFile(const std::u16string& full_path, const std::string& bytes,
                       platform::FileAccess access) {
  const std::string path = WideToAnsi(full_path);
  const std::string folder = DirectoryPart(path);
  for (int attempt = 1; attempt <= kCreateAttempts; ++attempt) {
    (void)platform::MakeDirectory(folder, access);  // an existing folder is fine
    const std::error_code error = platform::WriteFileAtomically(path, bytes, access);
    if (!error) return;
    if (IsWriteFailure(error)) {
      ReportSaveFailure(full_path, kCannotWrite, error.value());
      return;
    }
    if (attempt == kCreateAttempts) ReportSaveFailure(full_path, kCannotCreate, error.value());
    std::this_thread::sleep_for(kRetryWait);
  }
}

}  // namespace

void TXMLSettings::SaveAll(const std::u16string& application) {
  const std::u16string full_path = GetSettingsFilePath(Common_, MakerName_, application);
  // The store's own write must not make it reload its file.
  const bool rewatch = Monitor_ && WatchedPath_ == full_path;
  if (rewatch) RemoveWatch(full_path, this);

  std::string bytes;
  bool produced = false;
  try {
    bytes = WriteSettingsXml(*Root_, ApplicationName_, ProgramName_);
    produced = true;
  } catch (const std::bad_alloc&) {
    ReportSaveFailure(full_path, kCannotWrite, static_cast<int>(std::errc::not_enough_memory));
  }
  if (produced) WriteSettingsFile(full_path, bytes, SettingsFileAccess(Common_));

  if (rewatch) AddWatch(full_path, this);
}

void TXMLSettings::SaveAll(const std::string& application_utf8) {
  SaveAll(Utf8ToWide(application_utf8));
}

}  // namespace xmlsettings
