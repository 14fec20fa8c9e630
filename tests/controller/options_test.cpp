// KVCmdOptions: defaults, switch recognition, the two-pass command line, and effective values.
#include <string>
#include <vector>

#include "controller/kvcmd_options.h"
#include "platform/files.h"
#include "support/file_util.h"
#include "support/temp_env.h"

namespace kvcmd {
namespace {

using testsupport::NativePath;
using testsupport::TempEnvTest;

// Checks how KVCmdOptions turns argument lists into fields, and how the helpers around it expand
// and number file names. Args builds a list with a program name in front, and Parsed runs one
// resetting pass over a new object, so an expectation that uses it starts from the defaults. Tests
// of several passes, of setters or of loading from settings keep their own object and call it in
// the order under test. Expected absolute paths are worked out at run time from the current
// folder, the program's path or the fixture's folders.
std::vector<std::string> Args(std::initializer_list<std::string> rest) {
  std::vector<std::string> args{"KVCmd"};
  args.insert(args.end(), rest);
  return args;
}

// The true argument makes this a first pass, which clears the fields before it reads the list.
KVCmdOptions Parsed(std::initializer_list<std::string> rest) {
  KVCmdOptions options;
  options.ParseCommandLine(Args(rest), true);
  return options;
}

class OptionsTest : public TempEnvTest {
 protected:
  std::string Cwd() const { return platform::CurrentDirectory(); }
  // What the system puts before a name that starts with a separator: nothing on POSIX systems,
  // a drive on Windows (not always the current folder's under Wine, which maps "/" to a drive).
  std::string Drive() const {
    const std::string root = ToFullPath("/");
    return root.substr(0, root.size() - 1);
  }
};

// A match returns the lower-case canonical name without its slash, so the two spellings
// "/Save-Flash" and "/save-swf" both give "save-swf". An empty result means "not a switch", and
// that covers prefixes such as "/st", joined values such as "/start=1" and a lone "/".
TEST(RecognizeSwitchTest, CanonicalNamesCaseBlindAndWholeArgumentOnly) {
  struct Case {
    const char* argument;
    const char* name;
  } cases[] = {
      {"/start", "start"},         {"/START", "start"},           {"/Save-Flash", "save-swf"},
      {"/save-swf", "save-swf"},   {"/flash-config", "swf-config"}, {"/IsRecording", "isrecording"},
      {"/v", "v"},                 {"/WAIT", "wait"},             {"/export-configs", "export-configs"},
      {"-start", ""},              {"start", ""},                 {"/st", ""},
      {"/start=1", ""},            {"/save-avi:x.avi", ""},       {"", ""},
      {"/", ""},                   {"/odd.avi", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(KVCmdOptions::RecognizeSwitch(c.argument), c.name);
  }
}

TEST_F(OptionsTest, DefaultsAreEmptyAndTheTemplateFolderIsTheCurrentFolder) {
  KVCmdOptions options;
  EXPECT_FALSE(options.SaveConfig() || options.SaveWMV() || options.SaveAVI() ||
               options.SaveFLV() || options.SaveSWF() || options.SaveKVR() ||
               options.UseRecorderConfig());
  EXPECT_EQ(options.Action(), "");
  EXPECT_EQ(options.AVIFileName(), "");
  EXPECT_EQ(options.DefaultSavePath(), "");
  EXPECT_EQ(options.ExportConfigsPath(), NativePath(Cwd() + "/"));
}

TEST_F(OptionsTest, ParametersAreTakenOnlyDirectlyAfterTheirSwitch) {
  // A switch right after a switch keeps the first one's field but sets its Boolean.
  KVCmdOptions o = Parsed({"/stop", "/save-avi", "/save-wmv", "out.wmv"});
  EXPECT_EQ(o.Action(), "stop");
  EXPECT_TRUE(o.SaveAVI());
  // The slot of /save-avi closes when /save-wmv follows, so out.wmv reaches the WMV field alone.
  EXPECT_EQ(o.AVIFileName(), "");
  EXPECT_TRUE(o.SaveWMV());
  EXPECT_EQ(o.WMVFileName(), "out.wmv");

  // Anything that is not a switch text is a parameter, even when it begins with "/".
  EXPECT_EQ(Parsed({"/save-avi", "/odd.avi"}).AVIFileName(), "/odd.avi");
  // An action switch takes no parameter: the next argument is ignored.
  EXPECT_EQ(Parsed({"/start", "extra"}).AVIFileName(), "");
  // A stray argument after a used parameter is ignored.
  EXPECT_EQ(Parsed({"/save-kvr", "a.kvr", "b.kvr"}).KVRFileName(), "a.kvr");
  // The later of two parameters wins.
  EXPECT_EQ(Parsed({"/save-swf", "a.swf", "/save-flash", "b.swf"}).SWFFileName(), "b.swf");
  // Output names are stored as given, relative names included.
  EXPECT_EQ(Parsed({"/save-flv", "sub/../x.flv"}).FLVFileName(), "sub/../x.flv");
}

TEST_F(OptionsTest, DroppedParameterSlots) {
  for (const char* sw : {"/wait", "/v", "/save-config"}) {
    SCOPED_TRACE(sw);
    // "5" must be dropped, not reach the switch before it or any output name.
    KVCmdOptions o = Parsed({"/save-avi", sw, "5"});
    EXPECT_EQ(o.AVIFileName(), "");
    EXPECT_TRUE(o.SaveAVI());
  }
  // Only one argument is swallowed: after "5" is dropped, /stop is read as a switch again.
  KVCmdOptions o = Parsed({"/wait", "5", "/stop"});
  EXPECT_EQ(o.Action(), "stop");
}

TEST_F(OptionsTest, ConfigurationFilesAreMadeAbsolute) {
  KVCmdOptions o = Parsed({"/avi-config", "c.xml", "/flash-config", "sub/./f.xml", "/wmv-config",
                           "../w.xml", "/flv-config", "/abs/v.xml", "/recorder-config", "r.xml"});
  const std::string cwd = Cwd();
  EXPECT_EQ(o.AVIConfigFile(), NativePath(cwd + "/c.xml"));
  EXPECT_EQ(o.SWFConfigFile(), NativePath(cwd + "/sub/f.xml"));
  EXPECT_EQ(o.WMVConfigFile(),
            NativePath(cwd.substr(0, cwd.rfind(platform::kPathSeparator)) + "/w.xml"));
  EXPECT_EQ(o.FLVConfigFile(), NativePath(Drive() + "/abs/v.xml"));
  EXPECT_EQ(o.RecorderConfigFile(), NativePath(cwd + "/r.xml"));
  EXPECT_TRUE(o.UseRecorderConfig());
  EXPECT_EQ(Parsed({"/swf-config", "c.xml"}).SWFConfigFile(),
            Parsed({"/flash-config", "c.xml"}).SWFConfigFile());
}

TEST_F(OptionsTest, EmptyParametersStoreEmptyFields) {
  KVCmdOptions o = Parsed({"/save-wmv", "", "/avi-config", "", "/export-configs", ""});
  EXPECT_TRUE(o.SaveWMV());
  EXPECT_EQ(o.WMVFileName(), "");
  EXPECT_EQ(o.AVIConfigFile(), "");
  EXPECT_EQ(o.ExportConfigsPath(), "");
  o.SetDefaultSavePath(NativePath("/exports"));
  EXPECT_EQ(o.GetWMVFile(), NativePath("/exports/Movie.wmv"));
}

TEST_F(OptionsTest, ExportConfigsFolder) {
  EXPECT_EQ(Parsed({"/export-configs", "out"}).ExportConfigsPath(), NativePath(Cwd() + "/out"));
  KVCmdOptions o = Parsed({"/export-configs", "/save-avi", "x.avi"});
  EXPECT_EQ(o.ExportConfigsPath(), NativePath(Cwd() + "/"));
  EXPECT_EQ(o.AVIFileName(), "x.avi");
  EXPECT_EQ(o.Action(), "export-configs");
}

TEST_F(OptionsTest, ActionsAndSaveConfig) {
  // The last action wins. Below, the dash form and the bare word are no switches, so the action
  // stays empty.
  EXPECT_EQ(Parsed({"/start", "/STOP"}).Action(), "stop");
  // Once given, /save-config stays in force though a later action names the run.
  KVCmdOptions o = Parsed({"/save-config", "/start"});
  EXPECT_EQ(o.Action(), "start");
  EXPECT_TRUE(o.SaveConfig());
  EXPECT_EQ(Parsed({"-start", "start"}).Action(), "");
}

TEST_F(OptionsTest, SecondPassOnlyAdds) {
  KVCmdOptions o;
  o.ParseCommandLine(Args({"/save-avi", "first.avi", "/save-kvr"}), true);
  // Passing false keeps what the first pass stored, so first.avi survives a list that does not
  // mention it.
  o.ParseCommandLine(Args({"/save-wmv", "w.wmv"}), false);
  EXPECT_TRUE(o.SaveAVI());
  EXPECT_EQ(o.AVIFileName(), "first.avi");
  EXPECT_TRUE(o.SaveKVR());
  EXPECT_TRUE(o.SaveWMV());
  // The first pass resets.
  o.ParseCommandLine(Args({"/stop"}), true);
  EXPECT_FALSE(o.SaveAVI());
  EXPECT_EQ(o.AVIFileName(), "");
}

TEST_F(OptionsTest, EffectiveValues) {
  KVCmdOptions o;
  o.SetDefaultSavePath(NativePath("/home/u/Exports"));
  EXPECT_EQ(o.GetAVIFile(), NativePath("/home/u/Exports/Movie.avi"));
  EXPECT_EQ(o.GetWMVFile(), NativePath("/home/u/Exports/Movie.wmv"));
  EXPECT_EQ(o.GetSWFFile(), NativePath("/home/u/Exports/Movie.swf"));
  EXPECT_EQ(o.GetKVRFile(), NativePath("/home/u/Exports/Movie.kvr"));
  o.SetAVIFileName("a.avi");
  EXPECT_EQ(o.GetAVIFile(), "a.avi");
  EXPECT_EQ(o.GetRecorderConfig(), "KVCmd Config Recorder");
  o.SetRecorderConfigFile("/r.xml");
  EXPECT_EQ(o.GetRecorderConfig(), "/r.xml");

  EXPECT_EQ(o.GetTempKVRPath(), NativePath(ConfigHome() + "/Nortwick"));
  o.SetTempKVRPath("/var/tmp/kv");
  EXPECT_EQ(o.GetTempKVRPath(), "/var/tmp/kv");
}

// Both variables must go, because a configuration folder can be derived from HOME alone. Cutting
// just after the last slash keeps it, so /opt/kv/prog leads to /opt/kv/Temp.
TEST_F(OptionsTest, TempFolderFallsBackToTheProgramFolderWithoutHome) {
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  const std::string exe = platform::ExecutablePath();
  EXPECT_EQ(KVCmdOptions().GetTempKVRPath(), exe.substr(0, exe.rfind('/') + 1) + "Temp");
}

TEST_F(OptionsTest, ToFullPathFoldsTheTextOnly) {
  const std::string cwd = Cwd();
  const std::string parent = cwd.substr(0, cwd.rfind(platform::kPathSeparator));
  const std::string drive = Drive();
  struct Case {
    std::string name;
    std::string full;  // with "/" for the separator
  } cases[] = {
      {"", cwd + "/"},
      {".", cwd},
      {"a", cwd + "/a"},
      {"a/", cwd + "/a/"},
      {"./a//b/./c", cwd + "/a/b/c"},
      {"a/../b", cwd + "/b"},
      {"a/..", cwd},
      {"..", parent},
      {"/x/y/../z", drive + "/x/z"},
      {"/../..", drive + "/"},
      {"/", drive + "/"},
      {"missing/dir/file.xml", cwd + "/missing/dir/file.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToFullPath(c.name), NativePath(c.full));
  }
}

// The digits that end the stem count up and keep their leading zeros, so 099 becomes 100, while 9
// grows to 10. Without digits a 1 is added. The extension starts at the last dot after the last
// slash or backslash, so "a/b.c/movie" has none and ".hidden" has an empty stem.
TEST(NextNumberedNameTest, CarryRule) {
  struct Case {
    const char* path;
    const char* next;
  } cases[] = {
      {"Movie.avi", "Movie1.avi"},     {"Movie1.avi", "Movie2.avi"},
      {"Movie9.avi", "Movie10.avi"},   {"Take099.wmv", "Take100.wmv"},
      {"999", "1000"},                 {"Movie", "Movie1"},
      {"a/b.c/movie", "a/b.c/movie1"}, {"C:\\a.b\\movie", "C:\\a.b\\movie1"},
      {"/x/m.tar.gz", "/x/m.tar1.gz"}, {".hidden", "1.hidden"},
      {"dir/", "dir/1"},               {"v2.0/Movie19.kvr", "v2.0/Movie20.kvr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(NextNumberedName(c.path), c.next);
  }
}

TEST_F(OptionsTest, MakeUniqueFileNameSkipsExistingFiles) {
  // A name that is free is returned as it is, without a number.
  EXPECT_EQ(MakeUniqueFileName(PathIn("Movie.kvr")), PathIn("Movie.kvr"));
  testsupport::WriteFileBytes(PathIn("Movie.kvr"), "x");
  testsupport::WriteFileBytes(PathIn("Movie1.kvr"), "x");
  EXPECT_EQ(MakeUniqueFileName(PathIn("Movie.kvr")), PathIn("Movie2.kvr"));
  // A folder in the way counts as taken too.
  testsupport::WriteFileBytes(PathIn("d.x/Movie.avi/inner"), "x");
  EXPECT_EQ(MakeUniqueFileName(PathIn("d.x/Movie.avi")), PathIn("d.x/Movie1.avi"));
  // Relative names stay relative.
  EXPECT_EQ(MakeUniqueFileName("Movie.kvr"), "Movie2.kvr");
}

TEST_F(OptionsTest, FirstLoadWithoutASavedFile) {
  KVCmdOptions o;
  o.ParseCommandLine(Args({"/save-avi"}), true);
  o.LoadFromSettings(kOptionsApplicationName, true);  // resets: the command line comes after
  EXPECT_FALSE(o.SaveAVI() || o.SaveKVR() || o.SaveWMV() || o.SaveSWF() || o.SaveFLV());
  EXPECT_FALSE(o.UseRecorderConfig());
  EXPECT_EQ(o.AVIConfigFile(), "");
  EXPECT_EQ(o.TempKVRPath(), "");
  // The documents folder is created; the exports folder inside it is not.
  EXPECT_EQ(o.DefaultSavePath(), NativePath(Documents() + "/NW Kavrel Exports"));
  EXPECT_TRUE(testsupport::PathExists(Documents()));
  EXPECT_FALSE(testsupport::PathExists(o.DefaultSavePath()));
  EXPECT_EQ(o.GetAVIFile(), NativePath(Documents() + "/NW Kavrel Exports/Movie.avi"));
}

TEST_F(OptionsTest, ExportFolderFallsBackToTheProgramFolderWithoutDocuments) {
  unsetenv("XDG_DOCUMENTS_DIR");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  KVCmdOptions o;
  o.LoadFromSettings(kOptionsApplicationName, true);
  const std::string exe = platform::ExecutablePath();
  EXPECT_EQ(o.DefaultSavePath(), exe.substr(0, exe.rfind('/') + 1) + "Exports");
}

}  // namespace
}  // namespace kvcmd
