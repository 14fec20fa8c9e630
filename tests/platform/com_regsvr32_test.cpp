// regsvr32 as a separate process: its exit codes, its one line, and /s.
#include <gtest/gtest.h>

#include <filesystem>

#include "com_test_plugin.h"
#include "support/file_util.h"
#include "support/run_process.h"
#include "support/temp_env.h"

namespace {

using testsupport::RunProcess;

// Starts the real program for each case and compares its exit code, standard output and error
// output. The code names the stage that failed: 1 for the arguments, 3 for loading the library, 4
// for a missing entry point and 5 for an entry point that returned a failure. Success gives 0.
// With /s the text disappears but the code stays, so scripts can still tell the outcomes apart.
class Regsvr32Test : public testsupport::TempEnvTest {
 protected:
  testsupport::ProcessResult Run(std::vector<std::string> args,
                                 testsupport::RunOptions options = {}) {
    // Puts the program's own path in front as argument zero, so the tables list only what a user
    // would type.
    args.insert(args.begin(), REGSVR32_PATH);
    return RunProcess(REGSVR32_PATH, args, options);
  }
};

// Begins with a semicolon because it continues the line that gives the reason.
const std::string kUsage = "; usage: regsvr32 [/s] [/u] LIBRARY\n";

TEST_F(Regsvr32Test, BadArgumentsExitWithOneAndSayWhy) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{}, "regsvr32: no library given" + kUsage},
      {{"/u"}, "regsvr32: no library given" + kUsage},
      {{"/x", COM_TEST_PLUGIN_PATH}, "regsvr32: unknown option /x" + kUsage},
      {{COM_TEST_PLUGIN_PATH, COM_TEST_PLUGIN_PATH}, "regsvr32: more than one library given" + kUsage},
      {{"/s"}, ""},
      {{"/s", "/x", COM_TEST_PLUGIN_PATH}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    testsupport::ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Regsvr32Test, CallsTheEntryPointAndReportsItsResult) {
  const std::string plugin = COM_TEST_PLUGIN_PATH;
  const std::string no_entry = COM_TEST_NO_ENTRY_PATH;
  struct Case {
    std::vector<std::string> args;
    const char* register_result;  // what the plug-in's entry points return; null: 0
    int exit_code;
    std::string out;
    std::string err;
  };
  // The sign of the result decides: "1" still counts as success, while "-1" fails and is printed
  // as the 32-bit value 0xFFFFFFFF. Options work in either letter case, with a slash or a dash,
  // and also after the library.
  const Case cases[] = {
      {{plugin}, nullptr, 0, "DllRegisterServer in " + plugin + " succeeded.\n", ""},
      {{"/u", plugin}, nullptr, 0, "DllUnregisterServer in " + plugin + " succeeded.\n", ""},
      {{"-U", plugin}, "1", 0, "DllUnregisterServer in " + plugin + " succeeded.\n", ""},
      {{"/s", plugin}, nullptr, 0, "", ""},
      {{plugin}, "0x80004005", 5, "",
       "regsvr32: DllRegisterServer in " + plugin + " failed with code 0x80004005\n"},
      {{plugin, "/u"}, "-1", 5, "",
       "regsvr32: DllUnregisterServer in " + plugin + " failed with code 0xFFFFFFFF\n"},
      {{"/S", plugin}, "0x80040201", 5, "", ""},
      {{no_entry}, nullptr, 4, "", "regsvr32: " + no_entry + " has no entry point DllRegisterServer\n"},
      {{"/u", no_entry}, nullptr, 4, "",
       "regsvr32: " + no_entry + " has no entry point DllUnregisterServer\n"},
      {{"/s", "/u", no_entry}, nullptr, 4, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    testsupport::RunOptions options;
    if (c.register_result != nullptr) options.env[COM_TEST_REGISTER_RESULT] = c.register_result;
    else options.env[COM_TEST_REGISTER_RESULT] = std::nullopt;
    testsupport::ProcessResult r = Run(c.args, options);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Regsvr32Test, ALibraryThatCannotBeLoadedExitsWithThree) {
  testsupport::WriteFileBytes(PathIn("text.dll"), "not a shared object\n");
  const std::string missing = PathIn("no such dir/KVAPI.dll");
  for (const std::string& library : {missing, PathIn("text.dll")}) {
    SCOPED_TRACE(library);
    testsupport::ProcessResult r = Run({library});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "");
    // Searching backwards from position 0 can match only at the start, so this is a prefix check;
    // the loader's own message follows and may vary.
    EXPECT_EQ(r.err.rfind("regsvr32: cannot load " + library + ": ", 0), 0u) << r.err;
    // The first newline is also the last character, so there is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";

    r = Run({"/s", library});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out + r.err, "");
  }
}

TEST_F(Regsvr32Test, ARelativeLibraryIsTakenFromTheCurrentFolderNotTheLoaderPath) {
  const std::filesystem::path plugin(COM_TEST_PLUGIN_PATH);
  testsupport::RunOptions options;
  options.cwd = plugin.parent_path().string();
  testsupport::ProcessResult r = Run({plugin.filename().string()}, options);
  EXPECT_EQ(r.exit_code, 0);
  // The report shows the full path although only a file name was given, so the name was made
  // absolute first.
  EXPECT_EQ(r.out, "DllRegisterServer in " + plugin.string() + " succeeded.\n");

  // A bare name that is not in the current folder is not searched for elsewhere.
  r = Run({"libc.so.6"});
  EXPECT_EQ(r.exit_code, 3);
}

TEST_F(Regsvr32Test, DoubleDashEndsTheOptions) {
  // After the double dash "/s" is a library name, and the printed error confirms that it did not
  // switch on silence.
  testsupport::ProcessResult r = Run({"--", "/s"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err.rfind("regsvr32: cannot load /s: ", 0), 0u) << r.err;
}

}  // namespace
