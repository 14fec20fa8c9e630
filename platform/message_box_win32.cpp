// Windows implementation of the message box: MessageBoxW, with no owner window, waiting until
// it is closed. KV_NO_MESSAGE_BOX=1 in the environment writes the message to standard error
// instead (as on other systems), so unattended runs and tests never wait for a click.
#include <cstdlib>

#include "platform/system_reports.h"
#include "platform/win32_util.h"

namespace platform {
namespace {

bool Unattended() {
  const char* value = std::getenv("KV_NO_MESSAGE_BOX");
  return value != nullptr && value[0] == '1';
}

}  // namespace

void ShowSystemMessageBox(const std::string& text, const std::string& caption) {
  if (Unattended()) {
    WriteMessageToStandardError(text, caption);
    return;
  }
  // The style of the store's reports: an OK button and the error icon.
  ::MessageBoxW(nullptr, win32::Widen(text).c_str(), win32::Widen(caption).c_str(),
                MB_OK | MB_ICONERROR);
}

}  // namespace platform
