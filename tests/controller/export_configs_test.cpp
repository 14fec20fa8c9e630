// /export-configs run as a separate process, and the templates it writes read back by the
// settings store.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/text_helpers.h"
#include "settings/xml_settings.h"
#include "settings/xml_tree.h"
#include "support/file_util.h"
#include "support/other_account.h"
#include "support/run_process.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResult;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// Runs KVCmd with /export-configs as a child process and compares its printed lines, and the files
// it writes, with the templates in TEMPLATES_DIR. The kTemplates table pairs each exported name
// with its source, and both the expected output and the file checks build on it. Most tests start
// the program through the fixture's Run, while those that involve a second account build their own
// argument vector. The last test starts no process: it loads the source templates through the
// settings store and checks their value counts, types and sample texts.
struct TemplateFile {
  const char* written_name;
  const char* source_name;
};

// The order is that of the printed Save lines, and tests pick entries by index, such as 2 for
// ExportFlash, so a reordering has to be carried through to them.
const TemplateFile kTemplates[] = {
    {"KVCmd Recorder.xml", "kv_recorder_config.xml"},
    {"KVCmd ExportAVI.xml", "export_avi_config.xml"},
    {"KVCmd ExportFlash.xml", "export_flash_config.xml"},
    {"KVCmd ExportWMV.xml", "export_wmv_config.xml"},
};

std::string Source(const TemplateFile& t) {
  return ReadFileBytes(std::string(TEMPLATES_DIR) + "/" + t.source_name);
}

// The Info lines of a complete export into `folder` (named with "/", printed with the
// system's separators).
std::string ExportLines(const std::string& folder) {
  return "Info:  Save configuration files to: " + testsupport::NativePath(folder) + "\n" +
         "Info:  Save \"KVCmd Recorder.xml\" file.\n"
         "Info:  Save \"KVCmd ExportAVI.xml\" file.\n"
         "Info:  Save \"KVCmd ExportFlash.xml\" file.\n"
         "Info:  Save \"KVCmd ExportWMV.xml\" file.\n";
}

class ExportConfigsTest : public testsupport::TempEnvTest {
 protected:
  // An empty cwd means the test's root folder. The exit code must be 0 and stderr empty even when
  // an export fails, because failures are reported as Error lines on stdout.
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

  // Gives the absolute folder with symbolic links resolved, as the program prints it. Tests
  // combine it with paths relative to Root(), where the child starts, so both must be the same
  // folder.
  std::string Cwd() const { return fs::current_path().string(); }
};

TEST_F(ExportConfigsTest, IntoTheCurrentFolderByDefault) {
  fs::create_directories(PathIn("work"));
  // The folder as the system names it (links resolved; on Windows, with its separators).
  const std::string work = fs::canonical(fs::path(PathIn("work")).make_preferred()).string();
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
  // The folder sub does not exist, so the ".." has to be resolved in the text of the path; the
  // printed result is just .../out.
  ProcessResult result = Run({"/export-configs", "sub/../out"});
  EXPECT_EQ(result.out, ExportLines(Cwd() + "/out"));
  ExpectTemplatesIn(PathIn("out"));
}

TEST_F(ExportConfigsTest, MissingFolderWritesNothing) {
  ProcessResult result = Run({"/export-configs", "missing"});
  EXPECT_EQ(result.out, "Error: Directory: \"" + testsupport::NativePath(Cwd() + "/missing") +
                            "\" was not found\n");
  EXPECT_FALSE(fs::exists(PathIn("missing")));
  // A file is not a folder either.
  WriteFileBytes(PathIn("plain"), "x");
  EXPECT_EQ(Run({"/export-configs", "plain"}).out,
            "Error: Directory: \"" + testsupport::NativePath(Cwd() + "/plain") +
                "\" was not found\n");
}

TEST_F(ExportConfigsTest, AnUnwritableTargetFailsAloneAndTheOthersAreWritten) {
  fs::create_directories(PathIn("out/KVCmd ExportAVI.xml"));  // a folder in the file's place
  ProcessResult result = Run({"/export-configs", "out"});
  EXPECT_EQ(result.out, "Info:  Save configuration files to: " +
                            testsupport::NativePath(Cwd() + "/out") + "\n" +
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
  // The folder itself stays writable, so an export that deleted the file or renamed a new one over
  // it would succeed. Finding "mine" afterwards rules that out.
  fs::permissions(PathIn("out/KVCmd ExportAVI.xml"), fs::perms::owner_read);
  ProcessResult result = Run({"/export-configs", "out"});
  EXPECT_NE(result.out.find("Info:  Save \"KVCmd ExportAVI.xml\" file.\n"
                            "Error:  Can't save resource.\n"),
            std::string::npos);
  EXPECT_EQ(ReadFileBytes(PathIn("out/KVCmd ExportAVI.xml")), "mine");
}

// Things planted at a template's name in a folder that every account may write: each gets the
// template's Error line, nothing is written through it or waited on, and the other templates
// are written. Run as root and as a second account.
TEST_F(ExportConfigsTest, APlantedNameIsRefusedAndTheOthersAreWritten) {
  if (std::string why = testsupport::WhyNoOtherAccount(); !why.empty()) GTEST_SKIP() << why;
  // The second account needs access to the folders leading to the test's root before it can work
  // there.
  testsupport::OpenPathForOthers(Root());
  // With mode 0700 the second account cannot enter this folder, but root can. In the root pass,
  // permissions alone would therefore not stop a write through the link.
  fs::create_directories(PathIn("root-only"));
  ::chmod(PathIn("root-only").c_str(), 0700);
  const std::string secret = PathIn("root-only/secret");
  // This path is deliberately not created, so its existence later would mean that an export had
  // followed the link.
  const std::string missing = PathIn("root-only/new");
  WriteFileBytes(secret, "secret");

  struct Case {
    const char* label;
    std::function<void(const std::string&)> plant;
  };
  auto link_to = [](const std::string& to) {
    // The target is captured by value because the returned function runs after link_to's parameter
    // has ceased to exist.
    return [to](const std::string& at) { fs::create_symlink(to, at); };
  };
  // The last three need more than a permission check: writes to /dev/zero succeed and vanish,
  // opening a FIFO for writing can block until there is a reader, and a folder cannot be opened
  // for writing.
  const Case cases[] = {
      {"link to a root-only file", link_to(secret)},
      {"link to a missing file in a root-only folder", link_to(missing)},
      {"link to /dev/zero", link_to("/dev/zero")},
      {"FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
      {"folder", [](const std::string& at) { fs::create_directories(at); }},
  };
  const std::string planted_name = "KVCmd ExportFlash.xml";
  for (bool as_other : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (as_other ? ", as another account" : ", as root"));
      // Each combination starts with a fresh folder, so files left by the previous run, possibly
      // owned by the other account, have no influence.
      fs::remove_all(PathIn("shared"));
      fs::create_directories(PathIn("shared"));
      ::chmod(PathIn("shared").c_str(), 01777);
      // Planted by the test process itself, which makes root the owner in both passes. Under the
      // sticky bit in mode 01777, the second account may create files here but not remove this
      // one.
      c.plant(PathIn("shared/") + planted_name);
      std::vector<std::string> argv{KVCMD_PATH, "/export-configs", PathIn("shared")};
      // The wrapped command may start with a different program, which is why argv[0] is run below
      // instead of KVCMD_PATH.
      if (as_other) argv = testsupport::AsOtherAccount(argv);
      testsupport::RunOptions options;
      options.cwd = Root();
      ProcessResult result = testsupport::RunProcess(argv[0], argv, options);
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(result.out, "Info:  Save configuration files to: " + PathIn("shared") + "\n" +
                                "Info:  Save \"KVCmd Recorder.xml\" file.\n"
                                "Info:  Save \"KVCmd ExportAVI.xml\" file.\n"
                                "Info:  Save \"KVCmd ExportFlash.xml\" file.\n"
                                "Error:  Can't save resource.\n"
                                "Info:  Save \"KVCmd ExportWMV.xml\" file.\n");
      EXPECT_EQ(ReadFileBytes(secret), "secret");
      // symlink_status does not follow links, so even a dangling link at this path would count as
      // existing.
      EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
      // ExportWMV comes after the planted name, so its correct contents prove that the refusal did
      // not end the export.
      EXPECT_EQ(ReadFileBytes(PathIn("shared/KVCmd ExportWMV.xml")), Source(kTemplates[3]));
    }
  }
}

// The second account cannot replace root's template in a shared folder; its own are written.
TEST_F(ExportConfigsTest, AnotherAccountLeavesRootsFileAlone) {
  if (std::string why = testsupport::WhyNoOtherAccount(); !why.empty()) GTEST_SKIP() << why;
  testsupport::OpenPathForOthers(Root());
  fs::create_directories(PathIn("shared"));
  ::chmod(PathIn("shared").c_str(), 01777);
  // Root owns this file and mode 0644 lets others just read it, while the folder's sticky bit
  // keeps them from replacing it by a rename.
  WriteFileBytes(PathIn("shared/KVCmd Recorder.xml"), "root's");
  ::chmod(PathIn("shared/KVCmd Recorder.xml").c_str(), 0644);
  std::vector<std::string> argv =
      testsupport::AsOtherAccount({KVCMD_PATH, "/export-configs", PathIn("shared")});
  testsupport::RunOptions options;
  options.cwd = Root();
  ProcessResult result = testsupport::RunProcess(argv[0], argv, options);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("Info:  Save \"KVCmd Recorder.xml\" file.\n"
                            "Error:  Can't save resource.\n"),
            std::string::npos);
  EXPECT_EQ(ReadFileBytes(PathIn("shared/KVCmd Recorder.xml")), "root's");
  struct stat st {};
  ASSERT_EQ(::stat(PathIn("shared/KVCmd ExportAVI.xml").c_str(), &st), 0);
  // The owner shows that the export really ran under the second account, so the refusal above was
  // tested with its rights.
  EXPECT_EQ(st.st_uid, testsupport::kOtherUid);
}

// Each template is a settings file: the store reads exactly its values, with their types.
TEST(TemplateContentTest, EachTemplateLoadsWithItsValueCountsAndTypes) {
  using xmlsettings::TXMLValueType;
  struct Case {
    const char* source_name;
    // The whole map is compared, so a type that is not listed must not occur in the file. For the
    // AVI template, 5 + 13 + 2 makes 20 values in all.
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
    // A new store for each template keeps the values of one from being counted with the next.
    xmlsettings::TXMLSettings store(false);
    ASSERT_TRUE(store.LoadFromPath(
        xmlsettings::Utf8ToWide(std::string(TEMPLATES_DIR) + "/" + c.source_name)));
    const xmlsettings::TXMLKey* root = store.GetRoot();
    // The templates are flat: all values sit directly under the root, so the loop below reaches
    // every one without descending into keys.
    EXPECT_EQ(root->GetKeyCount(), 0);
    std::map<TXMLValueType, int> types;
    // A type's counter starts at 0 when it is first seen, so types that don't occur get no entry
    // and the maps can be compared directly.
    for (int i = 0; i < root->GetValueCount(); ++i) ++types[root->GetValue(i)->GetType()];
    EXPECT_EQ(types, c.types);
    for (const auto& [name, text] : c.samples) {
      const xmlsettings::TXMLValue* value = root->FindValue(name);
      // Stops the test before a null value is dereferenced. The name is converted because it is
      // UTF-16 and the message is a narrow stream.
      ASSERT_NE(value, nullptr) << xmlsettings::WideToAnsi(name);
      // The text is compared whatever the value's type, so it also checks how numbers, booleans
      // and dates are spelled, such as "-1" or "true".
      EXPECT_EQ(value->GetAsString(), text) << xmlsettings::WideToAnsi(name);
    }
  }
}

}  // namespace
