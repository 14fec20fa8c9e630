// Small file helpers for tests.
#pragma once

#include <string>

namespace testsupport {

// The whole file as bytes; an empty string when it cannot be read (the test fails then).
std::string ReadFileBytes(const std::string& path);
// Writes bytes to a file, creating the folders on the way; the test fails when it cannot.
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool PathExists(const std::string& path);
// Renames `from` over `to`, as another program's save does; the test fails when it cannot.
// Windows refuses to replace a file while some handle has it open (a watching store looks at it
// as the folder changes), so the rename is tried again for up to a second, as a writer there must.
void RenameOver(const std::string& from, const std::string& to);

// Whether files have POSIX permission bits; Windows has access lists in their place, so tests
// check modes only where this is true.
#if defined(_WIN32)
inline constexpr bool kPermissionBits = false;
#else
inline constexpr bool kPermissionBits = true;
#endif
// The permission bits of `path` itself (a symbolic link is not followed), sticky bit included.
unsigned PermissionBits(const std::string& path);

// `path` with the system's own separators ("\" on Windows), as the programs name files.
std::string NativePath(const std::string& path);

}  // namespace testsupport
