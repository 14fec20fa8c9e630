// Windows implementation of message_box.h: MessageBoxW, with no owner window, waiting until
// it is closed. KV_NO_MESSAGE_BOX=1 in the environment writes the message to standard error
// instead (as on other systems), so unattended runs and tests never wait for a click.
#include "platform/message_box.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/win32_util.h"

namespace platform {
namespace {

std::mutex g_mutex;
MessageBoxSink g_sink;

bool Unattended() {
  const char* value = std::getenv("KV_NO_MESSAGE_BOX");
  return value != nullptr && value[0] == '1';
}

}  // namespace

void ShowMessageBox(const std::string& text, const std::string& caption) {
  {
    std::lock_guard lock(g_mutex);
    if (g_sink) {
      g_sink(text, caption);
      return;
    }
  }
  if (Unattended()) {
    std::string line = caption + ": " + text;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return;
  }
  // The style of the store's reports: an OK button and the error icon.
  ::MessageBoxW(nullptr, win32::Widen(text).c_str(), win32::Widen(caption).c_str(),
                MB_OK | MB_ICONERROR);
}

void SetMessageBoxSinkForTesting(MessageBoxSink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

}  // namespace platform
