// RegisterComServer: which library, which regsvr32, which arguments, and silence.
#include <gtest/gtest.h>

#include <filesystem>

#include "binding_fixture.h"
#include "controller/recorder_binding.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

std::string KVAPIEntry(const std::string& data_home) {
  return data_home + "/com/CLSID/{8320BDC5-9097-4353-A73C-6697F11D4CAB}/InprocServer32";
}

class RegisterComServerTest : public bindingtest::BindingTest {};

// This test program lives in bin/ beside regsvr32 and the stand-in servers, like KVCmd.
TEST_F(RegisterComServerTest, RegistersTheLibraryBesideTheExecutableWithTheRegsvr32There) {
  // A precondition: the bare library name is looked up beside this executable, so the test stops
  // here if the two are in different folders.
  ASSERT_EQ(fs::path(platform::ExecutablePath()).parent_path(), fs::path(KVAPI_PATH).parent_path());
  kvcmd::RegisterComServer("KVAPI.dll");
  EXPECT_EQ(testsupport::ReadFileBytes(KVAPIEntry(DataHome())), std::string(KVAPI_PATH) + "\n");
  kvcmd::TKVAPI recorder;
  EXPECT_TRUE(recorder.IsCreated());

  // The log is not cleared here, so the registration is its first line, ahead of what the recorder
  // adds.
  EXPECT_EQ(LogLines().at(0), "KVAPI DllRegisterServer \"" KVAPI_PATH "\" -> 0");
  EXPECT_EQ(Console(), "");
}

// The helper program, copied into a folder of the test's own, plays KVCmd there; fake regsvr32
// scripts record how they were started.
class RegisterComServerProcessTest : public testsupport::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    fs::create_directories(AppFolder());
    fs::create_directories(PathFolder());
    fs::copy_file(REGISTER_HELPER_PATH, AppFolder() + "/KVCmd");
    // Plain text is enough for the library, since the fake scripts record its path without loading
    // it.
    testsupport::WriteFileBytes(AppFolder() + "/KVAPI.dll", "a server library\n");
  }

  // The space, semicolon and quotes would be split or interpreted in a shell command line; they
  // arrive whole only as one element of an argument vector.
  std::string AppFolder() const { return PathIn("my app; \"dir\""); }
  std::string PathFolder() const { return PathIn("path bin"); }
  std::string Record() const { return PathIn("started.txt"); }

  // A regsvr32 that writes its name and each argument in brackets, one line per start.
  void MakeFakeRegsvr32(const std::string& path, const std::string& name) {
    // printf repeats ' [%s]' for each argument, so /s and a.dll give "name [/s] [a.dll]".
    // Appending with >> makes a second start visible as a second line. The name sits in single
    // quotes, so it must not contain one.
    testsupport::WriteFileBytes(path, "#!/bin/sh\n"
                                      "{ printf '%s' '" + name + "'; printf ' [%s]' \"$@\"; echo; } >> \"$RECORD\"\n");
    // Without execute permission the script could not be started.
    fs::permissions(path, fs::perms::owner_all);
  }

  testsupport::ProcessResult RunHelper(const std::vector<std::string>& names) {
    std::vector<std::string> args = {AppFolder() + "/KVCmd"};
    args.insert(args.end(), names.begin(), names.end());
    testsupport::RunOptions options;
    // PATH holds just the test's folder, so a regsvr32 installed elsewhere on the machine cannot
    // be picked up.
    options.env["PATH"] = PathFolder();
    options.env["RECORD"] = Record();
    return testsupport::RunProcess(args[0], args, options);
  }

  std::string Started() const {
    // A missing record file means that no fake regsvr32 ran, and counts as empty text.
    return testsupport::PathExists(Record()) ? testsupport::ReadFileBytes(Record()) : "";
  }
};

TEST_F(RegisterComServerProcessTest, PrefersTheRegsvr32BesideTheExecutableAndPassesAnArgumentVector) {
  MakeFakeRegsvr32(AppFolder() + "/regsvr32", "beside");
  MakeFakeRegsvr32(PathFolder() + "/regsvr32", "path");
  testsupport::ProcessResult r = RunHelper({"KVAPI.dll", "KVPLAYERAPI.dll"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(Started(), "beside [/s] [" + AppFolder() + "/KVAPI.dll]\n")
      << "KVPLAYERAPI.dll is not there, so only one start";
}

TEST_F(RegisterComServerProcessTest, FallsBackToTheFirstRegsvr32OnPath) {
  // The application folder gets no regsvr32 here, which leaves the one on PATH.
  MakeFakeRegsvr32(PathFolder() + "/regsvr32", "path");
  testsupport::ProcessResult r = RunHelper({"KVAPI.dll"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(Started(), "path [/s] [" + AppFolder() + "/KVAPI.dll]\n");
}

TEST_F(RegisterComServerProcessTest, IsSilentWhenThereIsNoRegsvr32OrItFails) {
  // At this point neither the application folder nor PATH holds a regsvr32.
  testsupport::ProcessResult r = RunHelper({"KVAPI.dll"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out + r.err, "");

  // A regsvr32 that cannot be started (not executable) and one that fails.
  testsupport::WriteFileBytes(AppFolder() + "/regsvr32", "not a program\n");
  r = RunHelper({"KVAPI.dll"});
  EXPECT_EQ(r.out + r.err, "");
  testsupport::WriteFileBytes(AppFolder() + "/regsvr32", "#!/bin/sh\nexit 5\n");
  // Writing new contents does not make the file executable; without this step the script would
  // fail to start and its exit code 5 would go untested.
  fs::permissions(AppFolder() + "/regsvr32", fs::perms::owner_all);
  r = RunHelper({"KVAPI.dll"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out + r.err, "");
}

}  // namespace
