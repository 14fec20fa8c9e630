/*
 * Gives each test a player log of its own in the temporary folder, and writes there the movies and
 * configuration files a test asks for. SetUp saves the log path found in the environment and
 * TearDown puts it back. The base class is set up first and torn down last, so its folder is there
 * for both steps.
 */
#include "player_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace playertest {

void PlayerTest::SetUp() {
  TempEnvTest::SetUp();
  const char* old = std::getenv("KV_PLAYER_LOG");
  had_log_ = old != nullptr;
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  if (had_log_) old_log_ = old;
  setenv("KV_PLAYER_LOG", PathIn("player.log").c_str(), 1);
}

void PlayerTest::TearDown() {
  // had_log_ tells a variable that was unset from one set to an empty string.
  if (had_log_) {
    setenv("KV_PLAYER_LOG", old_log_.c_str(), 1);
  } else {
    unsetenv("KV_PLAYER_LOG");
  }
  TempEnvTest::TearDown();
}

std::string PlayerTest::MakeMovie(const TestMovie& movie, const std::string& name) {
  std::string path = PathIn(name);
  std::string error;
  EXPECT_TRUE(WriteTestMovie(path, movie, &error)) << error;
  return path;
}

std::string PlayerTest::MakeConfig(const std::vector<Setting>& settings, const std::string& name) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Application Name=\"Export\">\n"
      "  <Program Name=\"\">\n    <Configuration>\n";
  for (const Setting& s : settings) {
    xml += "      <Value Name=\"" + s.name + "\" Type=\"" + s.type + "\">\n        <Contents>" +
           s.contents + "</Contents>\n      </Value>\n";
  }
  xml += "    </Configuration>\n  </Program>\n</Application>\n";
  std::string path = PathIn(name);
  testsupport::WriteFileBytes(path, xml);
  return path;
}

std::string PlayerTest::LogText() const {
  std::ifstream in(PathIn("player.log"), std::ios::binary);  // no log yet is no text
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> PlayerTest::FilesIn(const std::string& folder) const {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a missing folder gives an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace playertest
