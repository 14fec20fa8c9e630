// Messages for an interactive user. Here: the caption, ": " and the text on standard error,
// without waiting for anyone.
#pragma once

#include <functional>
#include <string>

namespace platform {

void ShowMessageBox(const std::string& text, const std::string& caption);

// Tests may catch messages instead of printing them; an empty function restores printing.
using MessageBoxSink = std::function<void(const std::string& text, const std::string& caption)>;
void SetMessageBoxSinkForTesting(MessageBoxSink sink);

}  // namespace platform
