// Linux implementation of message_box.h: standard error, never blocking.
#include "platform/message_box.h"

#include <cstdio>
#include <mutex>

namespace platform {
namespace {

std::mutex g_mutex;
MessageBoxSink g_sink;

}  // namespace

void ShowMessageBox(const std::string& text, const std::string& caption) {
  std::lock_guard lock(g_mutex);
  if (g_sink) {
    g_sink(text, caption);
    return;
  }
  std::string line = caption + ": " + text;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void SetMessageBoxSinkForTesting(MessageBoxSink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

}  // namespace platform
