/*
 * Reads, writes and probes files for tests, reporting a failed open as a failure of the running
 * test rather than through a return code.
 */
#include "support/file_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out) << "cannot write " << path;
  out << bytes;
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as existing; an error
  // such as a denied folder gives false.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string NativePath(const std::string& path) {
  return std::filesystem::path(path).make_preferred().string();
}

}  // namespace testsupport
