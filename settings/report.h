// How the settings store tells about its failures, and the permissions it gives the settings
// files and folders it creates.
//
// A report goes two ways at once: a message box for the user (here: the caption, ": " and the
// text on standard error) and a record in the system log for an administrator. The message box
// is left out inside a program whose file name is "aspnet_wp.exe" in any letter case; the log
// record is always written. Reports may come from any thread, the change monitor's included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace xmlsettings {

// Message-box styles: a button part (MB_OK) and an icon part, which decides the record's type.
inline constexpr uint32_t MB_OK = 0x00000000;
inline constexpr uint32_t MB_ICONERROR = 0x00000010;
inline constexpr uint32_t MB_ICONQUESTION = 0x00000020;
inline constexpr uint32_t MB_ICONWARNING = 0x00000030;
inline constexpr uint32_t MB_ICONINFORMATION = 0x00000040;
inline constexpr uint32_t MB_ICONMASK = 0x000000F0;

// Event identifiers of the store's log records.
inline constexpr uint32_t kEventIdMessage = 2;           // strings: text, program path
inline constexpr uint32_t kEventIdMessageWithError = 3;  // strings: text, program path, error text

// Shows `text` under `caption` (unless suppressed, see above) and writes one log record:
// error for MB_ICONERROR, warning for MB_ICONWARNING, information for MB_ICONQUESTION and
// MB_ICONINFORMATION, success for no icon. The record holds the text and the program's path,
// and, when the thread's last error code (read on entry) is not 0 and the record is not an
// information record, identifier 3 and that code's system text; otherwise identifier 2.
// Always returns true.
bool ReportMessage(const std::u16string& text, const std::u16string& caption, uint32_t style);

// The system's text for an error code, on one line and at most 1023 characters;
// "No text message" when the system has none.
std::u16string SystemErrorText(uint32_t code);
// SystemErrorText of the calling thread's last error code.
std::u16string LastErrorText();

// The report for a settings file that a system call failed on, with the thread's last error:
//   "The XML configuration file <path> <what>\n\nCurrent directory is <cwd>\n\n"
//   "Error code <code> (0x<code as 8 upper-case hex digits>)\n<LastErrorText>"
// `what` is for instance "can not be open (ReadXMLSettingsFile)".
std::u16string SettingsFileErrorText(const std::u16string& path, std::u16string_view what);

// The largest settings file the store reads (KVCmd's options file included): a larger one is
// refused before it is read and reported as "can not be open (ReadXMLSettingsFile)" with
// EFBIG, and SaveAll never writes one. A store of a million values makes about 175 MB.
inline constexpr uint64_t kMaxSettingsFileBytes = platform::kMaxReadBytes;

// Whether a settings file that could not be read with this errno value is passed over without
// a report: it is missing (ENOENT, ENOTDIR), a folder lies in its place (EISDIR), or the
// account may not read it (EACCES, which is also the answer for another account's link in a
// shared folder). Anything else (a FIFO, a device or a socket in its place, EINVAL; a file too
// large, EFBIG) is reported.
bool SettingsReadFailureIsSilent(int error);

// The permissions new settings files get: a user's own files are private to that user (0600,
// folders 0700); the all-users files are shared by every account (0666, folders 01777: sticky, whatever
// the umask), which is what they are for. An existing file keeps its permissions.
struct SharedSecurity {
  platform::FileAccess user_files = platform::FileAccess::kOwnerOnly;
  platform::FileAccess common_files = platform::FileAccess::kEveryone;
};

// Every store constructor calls CreateSharedSecurity and every destructor FreeSharedSecurity:
// the attributes are built by the first store and released when the last store of the process
// is gone. Both are safe to call from any thread.
void CreateSharedSecurity();
void FreeSharedSecurity();
// The process's shared attributes, or null while no store exists.
const SharedSecurity* SharedSecurityAttributes();
// The access for a new settings file or folder: all-users (common) or per-user, from the shared
// attributes; FileAccess::kDefault (the umask decides) when none are built.
platform::FileAccess SettingsFileAccess(bool common);

}  // namespace xmlsettings
