// The templates compiled into the controller, and writing one out.
#include <cstdio>
#include <filesystem>
#include <string>

#include "controller/config_templates.h"
#include "controller/console_output.h"
#include "support/file_util.h"
#include "support/temp_env.h"
#include "templates/resources.h"

namespace kvcmd {
namespace {

// Compares each embedded template with its source file, then checks how lookup and saving fail.
// FindResource needs both the type and the whole name to match, so a prefix or another type finds
// nothing. The saving test redirects console output to a temporary file, so it can count the lines
// printed as well as look at the files.
TEST(ResourcesTest, TemplatesAreEmbeddedByteForByteAndFoundByExactTypeAndName) {
  struct Case {
    const char* name;
    const char* source;
  } cases[] = {
      {"KV_RECORDER_CONFIG", "kv_recorder_config.xml"},
      {"EXPORT_AVI_CONFIG", "export_avi_config.xml"},
      {"EXPORT_FLASH_CONFIG", "export_flash_config.xml"},
      {"EXPORT_WMV_CONFIG", "export_wmv_config.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> bytes = FindResource("BIG_FILE", c.name);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, testsupport::ReadFileBytes(std::string(TEMPLATES_DIR) + "/" + c.source));
  }
  EXPECT_FALSE(FindResource("BIG_FILE", "NO_SUCH_CONFIG").has_value());
  EXPECT_FALSE(FindResource("RCDATA", "KV_RECORDER_CONFIG").has_value());
  EXPECT_FALSE(FindResource("BIG_FILE", "KV_RECORDER").has_value());
}

class SaveResourceTest : public testsupport::TempEnvTest {};

TEST_F(SaveResourceTest, AMissingResourceIsAnErrorAndWritesNothing) {
  std::FILE* capture = std::tmpfile();
  SetConsoleStreamForTesting(capture);
  EXPECT_FALSE(SaveResourceToFile("NO_SUCH_CONFIG", PathIn("out.xml")));
  EXPECT_TRUE(SaveResourceToFile("EXPORT_AVI_CONFIG", PathIn("avi.xml")));
  // The redirection ends before the file is read and closed, so later output cannot reach a closed
  // stream.
  SetConsoleStreamForTesting(nullptr);
  std::rewind(capture);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, capture), nullptr);
  EXPECT_STREQ(line, "Error:  Can't save resource.\n");
  // No second line may follow: the successful save prints nothing, and the failed one prints its
  // error once.
  EXPECT_EQ(std::fgets(line, sizeof line, capture), nullptr);
  std::fclose(capture);
  EXPECT_FALSE(std::filesystem::exists(PathIn("out.xml")));
  EXPECT_TRUE(std::filesystem::exists(PathIn("avi.xml")));
}

}  // namespace
}  // namespace kvcmd
