// The controller's only output: progress lines and the usage text, all on standard output.
#pragma once

#include <cstdio>
#include <string>

namespace kvcmd {

// "Info:  " (two spaces), the message and a line feed.
void PrintInfo(const std::string& message);
// "Error: " (one space), the message and a line feed. Errors go to standard output too.
void PrintError(const std::string& message);
// The usage text, byte for byte.
void PrintUsage();

// Where the lines above go; standard output unless a test redirects it.
void SetConsoleStreamForTesting(std::FILE* stream);

// The window of the console the controller runs in, or null.
void* FindConsoleWindow();

}  // namespace kvcmd
