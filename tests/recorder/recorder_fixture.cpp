/*
 * Gives each test a private environment, loads KVAPI.dll into the test process and drives it
 * through its COM-style interface, while the recorder runs as a process of its own. The X server
 * is shared by a suite, and the reason it could not start is kept so that each test skips with it.
 * SetUp sets the environment before the library is loaded, and TearDown ends the recorder before
 * it looks for sanitizer reports. Whether a recorder is alive is judged by the lock on its lock
 * file.
 */
#include "recorder_fixture.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/file_util.h"

namespace fs = std::filesystem;

namespace rectest {

VirtualScreen* RecorderTest::screen_ = nullptr;
std::string RecorderTest::skip_reason_;

namespace {

// Turns valid UTF-8 into the UTF-16 that the interface takes. The lead byte tells how many bytes
// follow, and each of those adds six bits.
std::u16string Wide(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    uint32_t code = c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // Keeps the payload bits of the lead byte: five, four or three of them for one, two or three
    // following bytes.
    if (extra > 0) code = c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + static_cast<size_t>(k) < utf8.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]) & 0x3F);
    }
    i += static_cast<size_t>(extra) + 1;
    if (code >= 0x10000) {
      // Code points above the 16-bit range become a surrogate pair: 0x1F600 leaves 0xF600, which
      // gives 0xD83D and 0xDE00.
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
  }
  return out;
}

}  // namespace

kv::IKVAPI* RecorderTest::RecorderObjectOf(const std::string& path) {
  // The library stays loaded for the test program's life, as CoCreateInstance keeps it.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  auto get = reinterpret_cast<PFN_DllGetClassObject>(dlsym(library, "DllGetClassObject"));
  if (get == nullptr) return nullptr;
  IClassFactory* factory = nullptr;
  if (get(&kv::CLSID_KVAPI, &IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) return nullptr;
  void* object = nullptr;
  factory->lpVtbl->CreateInstance(factory, nullptr, &kv::IID_IKVAPI, &object);
  // The object holds a reference of its own, so the factory can go first.
  factory->lpVtbl->Release(factory);
  return static_cast<kv::IKVAPI*>(object);
}

void RecorderTest::SetUpTestSuite() {
  screen_ = new VirtualScreen();
  skip_reason_ = screen_->Start(1280, 720);
  // The pattern needs a running screen, so the first reason to skip is the one that stays.
  if (skip_reason_.empty()) skip_reason_ = screen_->StartPattern(false);
}

void RecorderTest::TearDownTestSuite() {
  delete screen_;
  screen_ = nullptr;
}

void RecorderTest::SetUp() {
  TempEnvTest::SetUp();
  if (!skip_reason_.empty()) GTEST_SKIP() << "no virtual X server: " << skip_reason_;
  fs::create_directories(PathIn("run"));
  // The mode is set explicitly because the one create_directories gives depends on the umask.
  chmod(PathIn("run").c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", PathIn("run").c_str(), 1);
  setenv("XDG_STATE_HOME", PathIn("state").c_str(), 1);
  setenv("DISPLAY", screen_->Display().c_str(), 1);
  setenv("KV_RECORDER_IDLE_SECONDS", "20", 1);
  unsetenv("KV_RECORDER_NO_SHM");
  // Recorders started from here report sanitizer findings into the test folder.
  // ThreadSanitizer keeps the options the test run was given (its suppressions).
  const std::string reports = "log_path=" + PathIn("sanitizer");
  const char* tsan = std::getenv("TSAN_OPTIONS");
  tsan_options_ = tsan != nullptr ? tsan : "";
  setenv("ASAN_OPTIONS", reports.c_str(), 1);
  setenv("UBSAN_OPTIONS", (reports + ":print_stacktrace=1").c_str(), 1);
  // Options are joined by colons, so the run's own come first and the report path is added behind
  // them.
  setenv("TSAN_OPTIONS", (tsan_options_.empty() ? reports : tsan_options_ + ":" + reports).c_str(), 1);
  api_ = RecorderObjectOf(BuiltProgram("KVAPI.dll"));
  ASSERT_NE(api_, nullptr);
}

void RecorderTest::TearDown() {
  // Still null when SetUp skipped the test or could not load the library; TearDown runs in those
  // cases too.
  if (api_ != nullptr) {
    api_->lpVtbl->ExitRecorder(api_);
    // A sanitizer may write its report as late as process exit, so the folder is searched only
    // once the recorder is gone.
    EXPECT_TRUE(WaitRecorderGone());
    api_->lpVtbl->Release(api_);
    for (const auto& entry : fs::directory_iterator(Root())) {
      const std::string name = entry.path().filename().string();
      // The sanitizer runtime appends the process id to log_path, hence the match on the prefix.
      if (name.rfind("sanitizer", 0) == 0) {
        ADD_FAILURE() << "sanitizer report of the recorder:\n" << testsupport::ReadFileBytes(entry.path().string());
      }
    }
    if (HasFailure()) std::fprintf(stderr, "recorder log:\n%s\n", LogText().c_str());
  }
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "XDG_RUNTIME_DIR", "XDG_STATE_HOME"}) {
    unsetenv(name);
  }
  // Comes after the loop, which has just removed the variable.
  if (!tsan_options_.empty()) setenv("TSAN_OPTIONS", tsan_options_.c_str(), 1);
  TempEnvTest::TearDown();
}

int32_t RecorderTest::Start(const std::string& movie, const std::string* config) {
  const std::u16string wide_movie = Wide(movie);
  const std::u16string wide_config = config ? Wide(*config) : std::u16string();
  // A missing configuration is passed as null, which stays distinct from an empty path.
  return api_->lpVtbl->StartRecording(api_, wide_movie.c_str(), config ? wide_config.c_str() : nullptr);
}

int32_t RecorderTest::IsRecording(bool* recording) {
  // Starts nonzero, so a call that leaves the flag untouched reads as recording and a test
  // expecting false notices.
  uint8_t flag = 0xEE;
  const int32_t result = api_->lpVtbl->IsRecording(api_, &flag);
  *recording = flag != 0;
  return result;
}

std::string RecorderTest::LogText() const {
  return testsupport::PathExists(PathIn("state/kvrecorder/kvrecorder.log"))
             ? testsupport::ReadFileBytes(PathIn("state/kvrecorder/kvrecorder.log"))
             : std::string();
}

int RecorderTest::RecorderPid() const {
  const std::string lock = RuntimeFolder() + "/lock";
  const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int pid = -1;
  // A shared lock is refused only while another holder has the file locked exclusively. A lock
  // file left behind without a holder therefore gives -1, whatever pid it contains. The shared
  // lock taken by this probe goes with the close below.
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    // The zeroed buffer is read one byte short, so the text always ends in a null for atoi.
    char text[32] = "";
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n > 0) pid = std::atoi(text);
  }
  close(fd);
  return pid;
}

bool RecorderTest::WaitRecorderGone() const {
  // 500 tries, 20 ms apart, make up the 10 s limit.
  for (int i = 0; i < 500; ++i) {
    if (RecorderPid() < 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string RecorderTest::WriteConfig(const std::string& name,
                                      const std::vector<std::array<std::string, 3>>& values) const {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Application Name=\"Kavrel5 Recorder\">\n"
                    "  <Program Name=\"\">\n    <Configuration>\n";
  for (const auto& v : values) {
    // Names, types and texts go in unescaped, so a caller must pass them in a form that is valid
    // XML.
    xml += "      <Value Name=\"" + v[0] + "\" Type=\"" + v[1] + "\">\n        <Contents>" + v[2] +
           "</Contents>\n      </Value>\n";
  }
  xml += "    </Configuration>\n  </Program>\n</Application>\n";
  const std::string path = PathIn(name);
  testsupport::WriteFileBytes(path, xml);
  return path;
}

}  // namespace rectest
