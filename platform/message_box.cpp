// What message_box.h does on every system: a test's sink, or the system's message box.
#include "platform/message_box.h"

#include <cstdio>
#include <mutex>

#include "platform/system_reports.h"

namespace platform {
namespace {

std::mutex g_mutex;
MessageBoxSink g_sink;

}  // namespace

void ShowMessageBox(const std::string& text, const std::string& caption) {
  {
    std::lock_guard lock(g_mutex);
    if (g_sink) {
      g_sink(text, caption);
      return;
    }
  }
  ShowSystemMessageBox(text, caption);
}

void WriteMessageToStandardError(const std::string& text, const std::string& caption) {
  std::string line = caption + ": " + text;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void SetMessageBoxSinkForTesting(MessageBoxSink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

}  // namespace platform
