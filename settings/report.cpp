// Failure reports of the settings store (message box and system log) and the permissions of
// the settings files it creates.
#include "settings/report.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/event_log.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/system_error.h"
#include "settings/text_helpers.h"

namespace xmlsettings {
namespace {

// The worker process of a web server, where nobody could close a message box.
constexpr std::u16string_view kSilentProgram = u"aspnet_wp.exe";

platform::EventType EventTypeOfStyle(uint32_t style) {
  switch (style & MB_ICONMASK) {
    case MB_ICONERROR: return platform::EventType::kError;
    case MB_ICONWARNING: return platform::EventType::kWarning;
    case MB_ICONQUESTION:
    case MB_ICONINFORMATION: return platform::EventType::kInformation;
    default: return platform::EventType::kSuccess;
  }
}

std::mutex g_security_mutex;
int g_security_users = 0;  // live stores; the attributes exist while it is above 0
const SharedSecurity g_security;

}  // namespace

bool ReportMessage(const std::u16string& text, const std::u16string& caption, uint32_t style) {
  // Read first: showing the message and looking up the program may change the last error.
  const int error_code = platform::LastErrorCode();
  const std::string program = platform::ExecutablePath();

  if (LowerCase(FileNamePart(Utf8ToWide(program))) != kSilentProgram) {
    platform::ShowMessageBox(WideToUtf8(text), WideToUtf8(caption));
  }

  platform::EventRecord record;
  record.type = EventTypeOfStyle(style);
  const int code = record.type == platform::EventType::kInformation ? 0 : error_code;
  record.strings.push_back(WideToUtf8(text));
  record.strings.push_back(program);
  if (code != 0) {
    record.event_id = kEventIdMessageWithError;
    record.strings.push_back(platform::SystemErrorText(code));  // "No text message" at worst
  } else {
    record.event_id = kEventIdMessage;
  }
  platform::WriteEventLog(record);

  platform::SetLastErrorCode(error_code);
  return true;
}

std::u16string SystemErrorText(uint32_t code) {
  return Utf8ToWide(platform::SystemErrorText(static_cast<int>(code)));
}

std::u16string LastErrorText() {
  return SystemErrorText(static_cast<uint32_t>(platform::LastErrorCode()));
}

std::u16string SettingsFileErrorText(const std::u16string& path, std::u16string_view what) {
  const int code = platform::LastErrorCode();
  const std::u16string error_text = LastErrorText();
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "%d (0x%08X)", code, static_cast<unsigned>(code));

  std::u16string message = u"The XML configuration file ";
  message += path;
  message += u' ';
  message += what;
  message += u"\n\nCurrent directory is ";
  message += Utf8ToWide(platform::CurrentDirectory());
  message += u"\n\nError code ";
  message += Utf8ToWide(numbers);
  message += u'\n';
  message += error_text;
  return message;
}

bool SettingsReadFailureIsSilent(int error) {
  return error == ENOENT || error == ENOTDIR || error == EISDIR || error == EACCES;
}

void CreateSharedSecurity() {
  std::lock_guard lock(g_security_mutex);
  ++g_security_users;
}

void FreeSharedSecurity() {
  std::lock_guard lock(g_security_mutex);
  if (g_security_users > 0) --g_security_users;
}

const SharedSecurity* SharedSecurityAttributes() {
  std::lock_guard lock(g_security_mutex);
  return g_security_users > 0 ? &g_security : nullptr;
}

platform::FileAccess SettingsFileAccess(bool common) {
  const SharedSecurity* security = SharedSecurityAttributes();
  if (security == nullptr) return platform::FileAccess::kDefault;
  return common ? security->common_files : security->user_files;
}

}  // namespace xmlsettings
