// TKVAPI against the stand-in KVAPI.dll, registered through regsvr32 as the controller does.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>

#include "binding_fixture.h"
#include "controller/recorder_binding.h"

namespace {

using testing::ElementsAre;

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class RecorderBindingTest : public bindingtest::BindingTest {};

TEST_F(RecorderBindingTest, WithoutTheServerEveryCallGivesMinusOneAndTouchesNothing) {
  kvcmd::TKVAPI recorder;
  EXPECT_FALSE(recorder.IsCreated());
  // 7 is neither of the values 0 and 1 that the server reports, so a write to the flag would show.
  uint8_t flag = 7;
  EXPECT_EQ(recorder.StartRecording(u"/tmp/x.kvr", nullptr), -1);
  EXPECT_EQ(recorder.StopRecording(), -1);
  EXPECT_EQ(recorder.RegisterClient(1), -1);
  EXPECT_EQ(recorder.UnregisterClient(1), -1);
  EXPECT_EQ(recorder.PauseRecording(), -1);
  EXPECT_EQ(recorder.ResumeRecording(), -1);
  EXPECT_EQ(recorder.IsRecording(&flag), -1);
  EXPECT_EQ(flag, 7);
  EXPECT_EQ(recorder.SetClientMode(0), -1);
  EXPECT_EQ(recorder.ExitRecorder(), -1);
  EXPECT_EQ(Console(), "");
}

TEST_F(RecorderBindingTest, Regsvr32WritesTheUsersRegistryEntryAndRemovesItWithU) {
  const std::string entry = DataHome() + "/com/CLSID/{8320BDC5-9097-4353-A73C-6697F11D4CAB}/InprocServer32";
  Register(KVAPI_PATH);
  EXPECT_EQ(testsupport::ReadFileBytes(entry), std::string(KVAPI_PATH) + "\n");
  EXPECT_THAT(LogLines(), ElementsAre("KVAPI DllRegisterServer \"" KVAPI_PATH "\" -> 0"));
  {
    // The inner scope destroys this object before the library is unregistered below.
    kvcmd::TKVAPI recorder;
    EXPECT_TRUE(recorder.IsCreated());
  }

  // The first list element is argv[0]; the real arguments start at /s, and /u turns registration
  // into removal.
  testsupport::ProcessResult r =
      testsupport::RunProcess(REGSVR32_PATH, {"regsvr32", "/s", "/u", KVAPI_PATH});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(testsupport::PathExists(entry));
  // A new object is needed here: it is constructed after the entry has gone, so its creation has
  // to fail.
  kvcmd::TKVAPI recorder;
  EXPECT_FALSE(recorder.IsCreated());
}

TEST_F(RecorderBindingTest, EachCallReachesItsSlotWithItsArgumentsAndTheObjectIsReleasedOnce) {
  Register(KVAPI_PATH);
  // Drops the DllRegisterServer line, so that the exact list checked below starts with
  // CreateInstance.
  ClearLog();
  std::filesystem::create_directories(PathIn("rec dir"));
  // The name mixes what a conversion or a log could damage: a space, quotes, a semicolon, a
  // backslash, a two-byte UTF-8 letter and U+1D11E, which takes four bytes in UTF-8 and a
  // surrogate pair in UTF-16.
  const std::string movie = PathIn("rec dir/K\xC3\xA4 \"x\"; \xF0\x9D\x84\x9E\\.kvr");
  // Must spell the same name as movie. Widen gets just the ASCII front part, because a byte such
  // as 0xC3 would not become the right character.
  const std::u16string movie16 = Widen(PathIn("rec dir/K")) + u"\u00E4 \"x\"; \U0001D11E\\.kvr";
  const std::u16string config16 = u"/cfg/\u00E9t\u00E9.xml";
  const uint32_t pid = 4242;
  {
    // The scope ends before the log is read, because the Release line appears when the recorder is
    // destroyed.
    kvcmd::TKVAPI recorder;
    ASSERT_TRUE(recorder.IsCreated());
    uint8_t flag = 0;
    EXPECT_EQ(recorder.RegisterClient(pid), 0);
    // A negative mode shows that the sign survives the call; the log has to say -7.
    EXPECT_EQ(recorder.SetClientMode(-7), 0);
    EXPECT_EQ(recorder.StartRecording(movie16.c_str(), config16.c_str()), 0);
    EXPECT_EQ(recorder.IsRecording(&flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(recorder.PauseRecording(), 0);
    EXPECT_EQ(recorder.ResumeRecording(), 0);
    EXPECT_EQ(recorder.StopRecording(), 0);
    EXPECT_EQ(recorder.IsRecording(&flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(recorder.UnregisterClient(pid), 0);
    EXPECT_EQ(recorder.ExitRecorder(), 0);
  }
  // The log escapes quotes and backslashes but keeps other characters as UTF-8: "x" is logged as
  // \"x\" and the single backslash as two.
  const std::string quoted_movie =
      "\"" + PathIn("rec dir/K\xC3\xA4 \\\"x\\\"; \xF0\x9D\x84\x9E\\\\.kvr") + "\"";
  EXPECT_THAT(LogLines(),
              ElementsAre("KVAPI CreateInstance {1C980ABD-7670-4C89-B9E2-C31211A92FCC} -> 0",
                          "KVAPI RegisterClient 4242 -> 0", "KVAPI SetClientMode -7 -> 0",
                          "KVAPI StartRecording " + quoted_movie + " \"/cfg/\xC3\xA9t\xC3\xA9.xml\" -> 0",
                          "KVAPI IsRecording -> 0 recording=1", "KVAPI PauseRecording -> 0",
                          "KVAPI ResumeRecording -> 0", "KVAPI StopRecording -> 0",
                          "KVAPI IsRecording -> 0 recording=0", "KVAPI UnregisterClient 4242 -> 0",
                          "KVAPI ExitRecorder -> 0", "KVAPI Release -> 0"));
  // Finding the file under its UTF-8 name proves that the UTF-16 path was converted correctly, not
  // merely logged well.
  EXPECT_EQ(testsupport::ReadFileBytes(movie),
            "KV stand-in movie\nrecorder config: \"/cfg/\xC3\xA9t\xC3\xA9.xml\"\n");
  EXPECT_EQ(Console(), "");
}

TEST_F(RecorderBindingTest, ANullConfigurationArrivesAsNull) {
  Register(KVAPI_PATH);
  ClearLog();
  kvcmd::TKVAPI recorder;
  const std::u16string movie16 = Widen(PathIn("temp.kvr"));
  EXPECT_EQ(recorder.StartRecording(movie16.c_str(), nullptr), 0);
  EXPECT_EQ(recorder.StopRecording(), 0);
  // Index 0 is CreateInstance. A null configuration is logged as a bare null without quotes, so it
  // can't be confused with a string.
  EXPECT_EQ(LogLines().at(1), "KVAPI StartRecording \"" + PathIn("temp.kvr") + "\" null -> 0");
  EXPECT_EQ(testsupport::ReadFileBytes(PathIn("temp.kvr")), "KV stand-in movie\nrecorder config: null\n");
}

// The log must tell every string apart, whatever it holds.
TEST_F(RecorderBindingTest, TheLogSpellsOutControlCharactersAndLoneSurrogates) {
  Register(KVAPI_PATH);
  ClearLog();
  Choose("StartRecording", "3");
  kvcmd::TKVAPI recorder;
  const char16_t movie[] = {u'/', u'a', 0xD800, u'b', u'\\', 0};
  EXPECT_EQ(recorder.StartRecording(movie, u"tab\there\x7F\nnew line"), 3);
  EXPECT_EQ(LogLines().at(1),
            "KVAPI StartRecording \"/a\\uD800b\\\\\" \"tab\\x09here\\x7F\\x0Anew line\" -> 3");
}

TEST_F(RecorderBindingTest, TheServersResultsComeBackUnchanged) {
  Register(KVAPI_PATH);
  struct Case {
    const char* entry;
    const char* chosen;
    int32_t expected;
  };
  // The order must match the results array below, which is compared by index. The chosen numbers
  // all differ, so a call that reached another method's slot would show. 0x80004005 exceeds the
  // int32_t range and is cast to -2147467259.
  const Case cases[] = {
      {"StartRecording", "3", 3},           {"StopRecording", "5", 5},
      {"RegisterClient", "6", 6},           {"UnregisterClient", "7", 7},
      {"PauseRecording", "9", 9},           {"ResumeRecording", "10", 10},
      {"IsRecording", "-5", -5},            {"SetClientMode", "2147483647", 2147483647},
      {"ExitRecorder", "0x80004005", static_cast<int32_t>(0x80004005u)},
  };
  for (const Case& c : cases) Choose(c.entry, c.chosen);
  // Makes the server report a running recording although StartRecording is set to return 3, so the
  // flag can be checked alongside the result -5.
  Set("KV_STANDIN_RECORDING", "1");

  kvcmd::TKVAPI recorder;
  uint8_t flag = 0;
  // A braced list is evaluated from left to right, so the calls run in the order written. Each
  // case needs its result at the same position.
  const int32_t results[] = {
      recorder.StartRecording(u"/nowhere/x.kvr", nullptr), recorder.StopRecording(),
      recorder.RegisterClient(1),   recorder.UnregisterClient(1),
      recorder.PauseRecording(),    recorder.ResumeRecording(),
      recorder.IsRecording(&flag),  recorder.SetClientMode(0),
      recorder.ExitRecorder(),
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].entry);
    EXPECT_EQ(results[i], cases[i].expected);
  }
  EXPECT_EQ(flag, 1) << "the flag comes back even with an error";
}

// Each controller run is a new process with a new object: the recording must outlive it.
TEST_F(RecorderBindingTest, TheRecordingOutlivesTheObjectThatStartedIt) {
  Register(KVAPI_PATH);
  const std::u16string movie16 = Widen(PathIn("temp.kvr"));
  {
    // This object is gone before the second is constructed, so the state seen afterwards cannot
    // live in the object.
    kvcmd::TKVAPI first;
    EXPECT_EQ(first.StartRecording(movie16.c_str(), nullptr), 0);
    EXPECT_EQ(first.StartRecording(movie16.c_str(), nullptr), 3) << "already recording";
  }
  kvcmd::TKVAPI second;
  uint8_t flag = 0;
  EXPECT_EQ(second.IsRecording(&flag), 0);
  EXPECT_EQ(flag, 1);
  // The refused resume must leave the recording running, which the successful stop after it
  // confirms.
  EXPECT_EQ(second.ResumeRecording(), 3) << "not paused";
  EXPECT_EQ(second.StopRecording(), 0);
  EXPECT_TRUE(testsupport::PathExists(PathIn("temp.kvr")));
  EXPECT_EQ(second.StopRecording(), 5) << "not recording any more";
  EXPECT_EQ(second.PauseRecording(), 5);
}

}  // namespace
