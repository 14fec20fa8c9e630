// Small file helpers for tests.
#pragma once

#include <string>

namespace testsupport {

// The whole file as bytes; an empty string when it cannot be read (the test fails then).
std::string ReadFileBytes(const std::string& path);
// Writes bytes to a file, creating the folders on the way; the test fails when it cannot.
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool PathExists(const std::string& path);

// `path` with the system's own separators ("\" on Windows), as the programs name files.
std::string NativePath(const std::string& path);

}  // namespace testsupport
