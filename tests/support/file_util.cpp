/*
 * Each helper takes a UTF-8 path string, converts it through PathOf for the filesystem calls, and
 * reports failures to gtest, so it belongs inside a running test.
 */
#include "support/file_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace testsupport {
namespace {

// Paths are UTF-8 on every system (on Windows a plain std::string would be the ANSI code page).
std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream s;
  // An empty file sets failbit on s, since nothing is inserted, but str() still gives the correct
  // empty string.
  s << in.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  const std::filesystem::path p = PathOf(path);
  // A bare file name has an empty parent, which create_directories would reject.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  // A failed ASSERT leaves only this function; the caller carries on.
  ASSERT_TRUE(out) << "cannot write " << path;
  out << bytes;
}

void RenameOver(const std::string& from, const std::string& to) {
  std::error_code error;
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Each attempt overwrites error, so the final message describes the last one, after 200 waits
    // of 5 ms.
    std::filesystem::rename(PathOf(from), PathOf(to), error);
    if (!error) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "cannot rename " << from << " over " << to << ": " << error.message();
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  // A dangling link counts as existing, because the link itself is examined; a failed query gives
  // false.
  return std::filesystem::exists(std::filesystem::symlink_status(PathOf(path), ec));
}

unsigned PermissionBits(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(PathOf(path), ec);
  EXPECT_FALSE(ec) << path << ": " << ec.message();
  return static_cast<unsigned>(status.permissions() & std::filesystem::perms::mask);
}

std::string NativePath(const std::string& path) {
  // By hand: std::filesystem would read the narrow text in the ANSI code page, not as UTF-8.
  std::string native = path;
  // The cast narrows Windows' wchar_t separator; on POSIX this replaces '/' with itself.
  std::replace(native.begin(), native.end(), '/',
               static_cast<char>(std::filesystem::path::preferred_separator));
  return native;
}

}  // namespace testsupport
