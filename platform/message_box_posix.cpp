// Linux implementation of the message box: standard error, never blocking.
#include "platform/system_reports.h"

namespace platform {

void ShowSystemMessageBox(const std::string& text, const std::string& caption) {
  WriteMessageToStandardError(text, caption);
}

}  // namespace platform
