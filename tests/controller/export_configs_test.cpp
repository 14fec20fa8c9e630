// /export-configs run as a separate process, and the templates it writes read back by the
// settings store.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/text_helpers.h"
#include "settings/xml_settings.h"
#include "settings/xml_tree.h"
#include "support/file_util.h"
#include "support/run_process.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResult;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

struct TemplateFile {
  const char* written_name;
  const char* source_name;
};

const TemplateFile kTemplates[] = {
    {"KVCmd Recorder.xml", "kv_recorder_config.xml"},
    {"KVCmd ExportAVI.xml", "export_avi_config.xml"},
    {"KVCmd ExportFlash.xml", "export_flash_config.xml"},
    {"KVCmd ExportWMV.xml", "export_wmv_config.xml"},
};

std::string Source(const TemplateFile& t) {
  return ReadFileBytes(std::string(TEMPLATES_DIR) + "/" + t.source_name);
}

// The Info lines of a complete export into `folder`.
std::string ExportLines(const std::string& folder) {
  return "Info:  Save configuration files to: " + folder + "\n" +
         "Info:  Save \"KVCmd Recorder.xml\" file.\n"
         "Info:  Save \"KVCmd ExportAVI.xml\" file.\n"
         "Info:  Save \"KVCmd ExportFlash.xml\" file.\n"
         "Info:  Save \"KVCmd ExportWMV.xml\" file.\n";
}

class ExportConfigsTest : public testsupport::TempEnvTest {
 protected:
  ProcessResult Run(const std::vector<std::string>& args, const std::string& cwd = "") {
    std::vector<std::string> argv{KVCMD_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunOptions options;
    options.cwd = cwd.empty() ? Root() : cwd;
    ProcessResult result = testsupport::RunProcess(KVCMD_PATH, argv, options);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    return result;
  }

  void ExpectTemplatesIn(const std::string& folder) const {
    for (const TemplateFile& t : kTemplates) {
      SCOPED_TRACE(t.written_name);
      EXPECT_EQ(ReadFileBytes(folder + "/" + t.written_name), Source(t));
    }
  }

  std::string Cwd() const { return fs::current_path().string(); }
};

TEST_F(ExportConfigsTest, IntoTheCurrentFolderByDefault) {
  fs::create_directories(PathIn("work"));
  const std::string work = fs::canonical(PathIn("work")).string();
  ProcessResult result = Run({"/export-configs"}, work);
  EXPECT_EQ(result.out, ExportLines(work + "/"));
  ExpectTemplatesIn(work);
  // Followed directly by another switch, the folder stays the current one.
  fs::remove_all(PathIn("work"));
  fs::create_directories(PathIn("work"));
  EXPECT_EQ(Run({"/EXPORT-CONFIGS", "/save-avi", "x.avi"}, work).out, ExportLines(work + "/"));
  ExpectTemplatesIn(work);
}

TEST_F(ExportConfigsTest, IntoANamedFolderReplacingOldFiles) {
  fs::create_directories(PathIn("out"));
  for (const TemplateFile& t : kTemplates) WriteFileBytes(PathIn("out/") + t.written_name, "old");
  ProcessResult result = Run({"/export-configs", "sub/../out"});
  EXPECT_EQ(result.out, ExportLines(Cwd() + "/out"));
  ExpectTemplatesIn(PathIn("out"));
}

TEST_F(ExportConfigsTest, MissingFolderWritesNothing) {
  ProcessResult result = Run({"/export-configs", "missing"});
  EXPECT_EQ(result.out, "Error: Directory: \"" + Cwd() + "/missing\" was not found\n");
  EXPECT_FALSE(fs::exists(PathIn("missing")));
  // A file is not a folder either.
  WriteFileBytes(PathIn("plain"), "x");
  EXPECT_EQ(Run({"/export-configs", "plain"}).out,
            "Error: Directory: \"" + Cwd() + "/plain\" was not found\n");
}

TEST_F(ExportConfigsTest, AnUnwritableTargetFailsAloneAndTheOthersAreWritten) {
  fs::create_directories(PathIn("out/KVCmd ExportAVI.xml"));  // a folder in the file's place
  ProcessResult result = Run({"/export-configs", "out"});
  EXPECT_EQ(result.out, "Info:  Save configuration files to: " + Cwd() + "/out\n" +
                            "Info:  Save \"KVCmd Recorder.xml\" file.\n"
                            "Info:  Save \"KVCmd ExportAVI.xml\" file.\n"
                            "Error:  Can't save resource.\n"
                            "Info:  Save \"KVCmd ExportFlash.xml\" file.\n"
                            "Info:  Save \"KVCmd ExportWMV.xml\" file.\n");
  EXPECT_TRUE(fs::is_directory(PathIn("out/KVCmd ExportAVI.xml")));
  EXPECT_EQ(ReadFileBytes(PathIn("out/KVCmd Recorder.xml")), Source(kTemplates[0]));
  EXPECT_EQ(ReadFileBytes(PathIn("out/KVCmd ExportFlash.xml")), Source(kTemplates[2]));
  EXPECT_EQ(ReadFileBytes(PathIn("out/KVCmd ExportWMV.xml")), Source(kTemplates[3]));
}

TEST_F(ExportConfigsTest, AReadOnlyFileIsNotReplaced) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write read-only files";
  WriteFileBytes(PathIn("out/KVCmd ExportAVI.xml"), "mine");
  fs::permissions(PathIn("out/KVCmd ExportAVI.xml"), fs::perms::owner_read);
  ProcessResult result = Run({"/export-configs", "out"});
  EXPECT_NE(result.out.find("Info:  Save \"KVCmd ExportAVI.xml\" file.\n"
                            "Error:  Can't save resource.\n"),
            std::string::npos);
  EXPECT_EQ(ReadFileBytes(PathIn("out/KVCmd ExportAVI.xml")), "mine");
}

// Each template is a settings file: the store reads exactly its values, with their types.
TEST(TemplateContentTest, EachTemplateLoadsWithItsValueCountsAndTypes) {
  using xmlsettings::TXMLValueType;
  struct Case {
    const char* source_name;
    std::map<TXMLValueType, int> types;
    std::map<std::u16string, std::u16string> samples;  // value name -> text
  } cases[] = {
      {"export_avi_config.xml",
       {{TXMLValueType::Boolean, 5}, {TXMLValueType::Integer, 13}, {TXMLValueType::Float, 2}},
       {{u"VideoCodecId", u"1129730893"},
        {u"VideoCodecKeyFrameRate", u"-1"},
        {u"PaddingColor", u"16777215"},
        {u"OutputSizeWidthPercent", u"100"},
        {u"LimitSize", u"true"}}},
      {"export_wmv_config.xml",
       {{TXMLValueType::Boolean, 4}, {TXMLValueType::Integer, 14}, {TXMLValueType::Float, 2}},
       {{u"VideoBitrate", u"600000"}, {u"AudioFormatId", u"63"}, {u"PadWithWhiteSpace", u"true"}}},
      {"export_flash_config.xml",
       {{TXMLValueType::Boolean, 27},
        {TXMLValueType::Integer, 29},
        {TXMLValueType::String, 5},
        {TXMLValueType::Float, 2}},
       {{u"FlashVersion", u"9"},
        {u"OutputSizeWidth", u"1920"},
        {u"OutputSizeHeight", u"1200"},
        {u"HTMLTemplateFileName", u"Default template"},
        {u"Password", u""},
        {u"UseSecureDomain", u"false"},
        {u"FLVQuality", u"8000"}}},
      {"kv_recorder_config.xml",
       {{TXMLValueType::Boolean, 108},
        {TXMLValueType::Integer, 73},
        {TXMLValueType::String, 22},
        {TXMLValueType::DateTime, 4},
        {TXMLValueType::Float, 2},
        {TXMLValueType::MultiString, 1}},
       {{u"StartTime", u"27.06.2016 02:39"},
        {u"LastCheckedDate", u"27.06.2016 02:39:38"},
        {u"LastMovieStatUploadDate", u"30.12.1899"},
        {u"FPSGDI", u"13"},
        {u"RecordingMonitor", u"\\\\.\\DISPLAY1"},
        {u"Reporting Subject", u"Support incident"},
        {u"Reporting Server", u""},
        {u"StopRecordHotKey", u"851"},
        {u"Files", u""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source_name);
    xmlsettings::TXMLSettings store(false);
    ASSERT_TRUE(store.LoadFromPath(
        xmlsettings::Utf8ToWide(std::string(TEMPLATES_DIR) + "/" + c.source_name)));
    const xmlsettings::TXMLKey* root = store.GetRoot();
    EXPECT_EQ(root->GetKeyCount(), 0);
    std::map<TXMLValueType, int> types;
    for (int i = 0; i < root->GetValueCount(); ++i) ++types[root->GetValue(i)->GetType()];
    EXPECT_EQ(types, c.types);
    for (const auto& [name, text] : c.samples) {
      const xmlsettings::TXMLValue* value = root->FindValue(name);
      ASSERT_NE(value, nullptr) << xmlsettings::WideToAnsi(name);
      EXPECT_EQ(value->GetAsString(), text) << xmlsettings::WideToAnsi(name);
    }
  }
}

}  // namespace
