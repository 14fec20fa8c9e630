// The whole road with the real player: a copy of KVCmd with regsvr32, the stand-in recorder
// and the real KVPLAYERAPI.dll in a folder of their own. The recorder's temporary movie is a
// real movie, so `/stop /save-kvr /save-avi /save-wmv /save-swf` must leave four playable files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "media_probe.h"
#include "player_fixture.h"
#include "support/run_process.h"

namespace playertest {
namespace {

namespace fs = std::filesystem;

TEST_F(PlayerTest, StopSavesFourPlayableFilesThroughKVCmd) {
  const std::string install = PathIn("install");
  fs::create_directories(install);
  for (const char* name : {"KVCmd", "regsvr32", "KVAPI.dll"}) {
    fs::copy_file(std::string(KV_STANDIN_DIR) + "/" + name, install + "/" + name);
  }
  fs::copy_file(KV_PLAYER_DLL, install + "/KVPLAYERAPI.dll");

  // The stand-in recorder is recording into a scratch file of its own, while the movie KVCmd
  // hands on is a real one where the recorder would have left it.
  const std::string state = PathIn("state");
  fs::create_directories(state);
  testsupport::WriteFileBytes(state + "/recording", "");
  testsupport::WriteFileBytes(state + "/movie_path", PathIn("standin-movie.txt"));
  TestMovie movie;
  movie.left_out = {3, 4};
  const std::string temp_movie = ConfigHome() + "/Nortwick/temp.kvr";
  fs::create_directories(ConfigHome() + "/Nortwick");
  std::string error;
  ASSERT_TRUE(WriteTestMovie(temp_movie, movie, &error)) << error;
  const std::string exports = Documents() + "/NW Kavrel Exports";
  fs::create_directories(exports);

  testsupport::RunOptions options;
  options.cwd = Root();
  options.env["KV_STANDIN_STATE"] = state;
  options.env["KV_PLAYER_LOG"] = PathIn("player.log");
  testsupport::ProcessResult result = testsupport::RunProcess(
      install + "/KVCmd",
      {install + "/KVCmd", "/stop", "/save-kvr", "/save-avi", "/save-wmv", "/save-swf"}, options);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.find("Error"), std::string::npos) << result.out << LogText();
  EXPECT_NE(result.out.find("Info:  Open movie: " + exports + "/Movie.kvr\n"), std::string::npos)
      << result.out;

  EXPECT_EQ(testsupport::ReadFileBytes(exports + "/Movie.kvr"), testsupport::ReadFileBytes(temp_movie));
  ASSERT_TRUE(InflateSwf(exports + "/Movie.swf", PathIn("Movie-inflated.swf")));
  const int frames = static_cast<int>(ExpectedIndices(movie, 10).size());
  struct Expected {
    std::string path;
    const char* format;
    const char* codec;
    int width;
    int height;
  };
  const Expected files[] = {
      {exports + "/Movie.kvr", "matroska,webm", "h264", 320, 240},
      {exports + "/Movie.avi", "avi", "msvideo1", 320, 240},
      {exports + "/Movie.wmv", "asf", "wmv2", 320, 240},
      {PathIn("Movie-inflated.swf"), "swf", "flv1", 1920, 1200},
  };
  for (const Expected& e : files) {
    SCOPED_TRACE(e.path);
    ProbeFacts facts = Probe(e.path);
    ASSERT_TRUE(facts.ok) << facts.error;
    EXPECT_EQ(facts.format, e.format);
    EXPECT_EQ(facts.codec, e.codec);
    EXPECT_EQ(facts.width, e.width);
    EXPECT_EQ(facts.height, e.height);
    EXPECT_EQ(facts.frames, e.path.ends_with(".kvr") ? movie.frames - 2 : frames);
  }
  EXPECT_EQ(FilesIn(exports), (std::vector<std::string>{"Movie.avi", "Movie.kvr", "Movie.swf", "Movie.wmv"}));
}

}  // namespace
}  // namespace playertest
