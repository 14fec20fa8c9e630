// The fixture of the player's tests: a temporary folder with the player's log in it, a test
// movie, configuration files made from a few values, and the log's text.
#pragma once

#include <string>
#include <vector>

#include "player_client.h"
#include "support/file_util.h"
#include "support/temp_env.h"
#include "test_movie.h"

namespace playertest {

// One value of an export configuration file.
struct Setting {
  std::string name;
  std::string type;  // "Integer", "Boolean", "Float"
  std::string contents;
};

class PlayerTest : public testsupport::TempEnvTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes `movie` to <root>/<name> and returns the path.
  std::string MakeMovie(const TestMovie& movie, const std::string& name = "movie.kvr");
  // Writes an export configuration file holding `settings` and returns its path.
  std::string MakeConfig(const std::vector<Setting>& settings, const std::string& name = "config.xml");
  // The player's log so far.
  std::string LogText() const;
  // The names in a folder, sorted.
  std::vector<std::string> FilesIn(const std::string& folder) const;

 private:
  std::string old_log_;
  bool had_log_ = false;
};

}  // namespace playertest
