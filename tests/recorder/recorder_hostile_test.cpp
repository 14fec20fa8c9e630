// The real KVAPI.dll and kvrecorder against a second account: a runtime folder or a control
// socket that account made first, a recorder program it could have changed, and its links and
// files at the paths the recorder writes. Needs root to act as the other account.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "movie_reader.h"
#include "recorder/result_codes.h"
#include "recorder_fixture.h"
#include "support/file_util.h"
#include "support/other_account.h"

namespace rectest {
namespace {

namespace fs = std::filesystem;
using kvrec::kFailed;
using kvrec::kOk;
using kvrec::kUnreachable;

class RecorderHostileTest : public RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string why = testsupport::WhyNoOtherAccount();
    if (!why.empty()) GTEST_SKIP() << why;
    umask(022);
    victim_ = PathIn("victim.txt");
    testsupport::WriteFileBytes(victim_, "the user's own file");
    shared_ = PathIn("shared");
    fs::create_directories(shared_);
    chmod(shared_.c_str(), 0777);  // a folder shared with a group, without the sticky bit
    testsupport::OpenPathForOthers(shared_);
  }

  // Runs `body` as the other account; true when it returned 0.
  static bool AsOther(const std::function<int()>& body) { return testsupport::RunAsOtherAccount(body) == 0; }

  std::string victim_;
  std::string shared_;
};

// A process of the other account listening on `socket_path`: it counts the bytes that reach it.
class Squatter {
 public:
  // Makes `folder` (0755) first when `make_folder` is set.
  Squatter(const std::string& folder, bool make_folder) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(report_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(report_[0]);
      if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
      if (make_folder && mkdir(folder.c_str(), 0755) != 0) _exit(3);
      const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s/control", folder.c_str());
      if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 8) != 0) _exit(4);
      (void)!write(ready[1], "R", 1);
      for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        char buffer[256];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) (void)!write(report_[1], buffer, static_cast<size_t>(n));
        close(fd);
      }
    }
    close(ready[1]);
    close(report_[1]);
    char byte = 0;
    ready_ = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~Squatter() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(report_[0]);
  }
  bool Ready() const { return ready_; }
  // Every byte that clients sent it, once it has ended.
  std::string Received() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::string bytes;
    char buffer[256];
    ssize_t n;
    while ((n = read(report_[0], buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    return bytes;
  }

 private:
  pid_t pid_ = -1;
  int report_[2] = {-1, -1};
  bool ready_ = false;
};

TEST_F(RecorderHostileTest, ARuntimeFolderOrSocketOfAnotherAccountIsNeverUsed) {
  // Where XDG_RUNTIME_DIR is unset the folder lies in /tmp: a sticky folder every account writes.
  const std::string tmp = PathIn("tmp");
  fs::create_directories(tmp);
  chmod(tmp.c_str(), 01777);
  testsupport::OpenPathForOthers(tmp);
  struct Case {
    const char* name;
    bool squat_folder;  // else only the socket, in the user's own folder
    std::string log;
  };
  const Case cases[] = {
      {"the folder made first by another account", true,
       "cannot use the runtime folder: " + tmp + "/kvrecorder belongs to another user"},
      {"a socket of another account in the user's folder", false,
       "the control socket " + RuntimeFolder() + "/control is served by another user (uid 65534); nothing was sent"},
  };
  const std::string movie = PathIn("movie.kvr");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = RuntimeFolder();
    if (c.squat_folder) {
      setenv("XDG_RUNTIME_DIR", tmp.c_str(), 1);
      folder = tmp + "/kvrecorder";
    } else {
      fs::create_directories(folder);
      chmod(folder.c_str(), 0777);  // only while the other account makes its socket
      chmod(PathIn("run").c_str(), 0711);
    }
    Squatter squatter(folder, c.squat_folder);
    ASSERT_TRUE(squatter.Ready());
    chmod(RuntimeFolder().c_str(), 0700);
    chmod(PathIn("run").c_str(), 0700);

    EXPECT_EQ(Start(movie), kUnreachable);
    bool recording = true;
    EXPECT_EQ(IsRecording(&recording), kUnreachable);  // no lie about a recording
    EXPECT_FALSE(recording);
    EXPECT_EQ(Stop(), kUnreachable);
    EXPECT_EQ(squatter.Received(), "");  // neither the movie path nor the display reached it
    EXPECT_FALSE(testsupport::PathExists(movie));
    EXPECT_NE(LogText().find(c.log), std::string::npos);
    setenv("XDG_RUNTIME_DIR", PathIn("run").c_str(), 1);
    fs::remove_all(folder);
  }
  EXPECT_EQ(Start(movie), kOk);  // the user's own recorder, once the folder is the user's
  EXPECT_EQ(Stop(), kOk);
}

TEST_F(RecorderHostileTest, ARecorderProgramThatOthersCouldChangeIsNeverStarted) {
  const std::string lib = PathIn("lib");
  fs::create_directories(lib);
  fs::copy_file(BuiltProgram("KVAPI.dll"), lib + "/KVAPI.dll");
  const std::string program = lib + "/kvrecorder";
  const std::string marker = PathIn("ran");
  testsupport::WriteFileBytes(program, "#!/bin/sh\ntouch '" + marker + "'\n");
  kv::IKVAPI* api = RecorderObjectOf(lib + "/KVAPI.dll");
  ASSERT_NE(api, nullptr);
  const std::u16string movie = u"movie.kvr";
  struct Case {
    const char* name;
    mode_t folder_mode;
    mode_t program_mode;
    bool program_of_other;
  };
  const Case cases[] = {
      {"the program belongs to another account", 0755, 0755, true},
      {"the program is writable by others", 0755, 0777, false},
      {"the folder is writable by others", 0777, 0755, false},
      {"a sticky folder, the program of another account", 01777, 0755, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chmod(lib.c_str(), c.folder_mode);
    chmod(program.c_str(), c.program_mode);
    ASSERT_EQ(chown(program.c_str(), c.program_of_other ? testsupport::kOtherUid : 0, 0), 0);
    EXPECT_EQ(api->lpVtbl->StartRecording(api, movie.c_str(), nullptr), kUnreachable);
    EXPECT_NE(LogText().find("the recorder program " + program + " cannot be run: another account can change or replace it"),
              std::string::npos);
  }
  // The same place with the real program, the user's own and closed to others: it runs, from
  // the descriptor that was checked.
  chmod(lib.c_str(), 0755);
  fs::remove(program);
  fs::copy_file(BuiltProgram("kvrecorder"), program);
  chmod(program.c_str(), 0755);
  EXPECT_EQ(api->lpVtbl->StartRecording(api, movie.c_str(), nullptr), kOk);
  EXPECT_EQ(api->lpVtbl->StopRecording(api), kOk);
  api->lpVtbl->Release(api);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(testsupport::PathExists(marker));
}

TEST_F(RecorderHostileTest, LinksAndFilesOfAnotherAccountAreNeverWrittenThrough) {
  // What the other account leaves at the movie's name in the shared folder.
  struct Case {
    const char* name;
    std::function<int(const std::string&)> plant;
    std::string reason;
  };
  const std::string victim = victim_;
  const Case cases[] = {
      {"a link to the user's file", [victim](const std::string& at) { return symlink(victim.c_str(), at.c_str()); },
       "it is a symbolic link, which is not followed"},
      {"a file of its own",
       [](const std::string& at) {
         const int fd = open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
         const bool ok = fd >= 0 && write(fd, "theirs", 6) == 6;
         close(fd);
         return ok ? 0 : 1;
       },
       "it belongs to another user"},
      {"a FIFO", [](const std::string& at) { return mkfifo(at.c_str(), 0666); }, "it is not a regular file"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = shared_ + "/planted" + std::to_string(++n) + ".kvr";
    ASSERT_TRUE(AsOther([&] { return c.plant(movie); }));
    EXPECT_EQ(Start(movie), kFailed);
    EXPECT_NE(LogText().find("cannot create the movie " + movie + ": " + c.reason), std::string::npos);
  }
  EXPECT_EQ(testsupport::ReadFileBytes(shared_ + "/planted2.kvr"), "theirs");

  // A movie of the user's own: private in the shared folder, as the umask allows elsewhere.
  const std::string movie = shared_ + "/mine.kvr";
  ASSERT_EQ(Start(movie), kOk);
  ASSERT_EQ(Stop(), kOk);
  ASSERT_EQ(Start(PathIn("own.kvr")), kOk);
  ASSERT_EQ(Stop(), kOk);
  struct stat info {};
  ASSERT_EQ(stat(movie.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(PathIn("own.kvr").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // A link at the repair file: the repair of a killed recording's movie fails, nothing written.
  ASSERT_EQ(Api()->lpVtbl->ExitRecorder(Api()), kOk);
  ASSERT_TRUE(WaitRecorderGone());
  testsupport::WriteFileBytes(RuntimeFolder() + "/recording", movie);
  ASSERT_TRUE(AsOther([&] { return symlink(victim.c_str(), (movie + ".repair").c_str()); }));
  EXPECT_EQ(Stop(), kFailed);
  EXPECT_NE(LogText().find("cannot create the movie " + movie + ".repair: it is a symbolic link"), std::string::npos);
  EXPECT_TRUE(ReadMovie(movie).finished);  // left as it was

  // A link at the journal: the start fails before anything is recorded.
  ASSERT_EQ(symlink(victim.c_str(), (RuntimeFolder() + "/recording").c_str()), 0);
  EXPECT_EQ(Start(PathIn("journal.kvr")), kFailed);
  EXPECT_NE(LogText().find("cannot start recording: cannot write " + RuntimeFolder() +
                           "/recording: it is a symbolic link"),
            std::string::npos);
  EXPECT_FALSE(testsupport::PathExists(PathIn("journal.kvr")));
  EXPECT_EQ(testsupport::ReadFileBytes(victim_), "the user's own file");
}

}  // namespace
}  // namespace rectest
