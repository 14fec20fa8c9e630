// The real KVAPI.dll and kvrecorder on a virtual X server: the result of every call in every
// state of the recorder, the movie's timeline around a pause, a recorder killed mid-recording,
// a start that cannot work, and a disk that fills up.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "movie_reader.h"
#include "recorder/result_codes.h"
#include "recorder_fixture.h"
#include "support/file_util.h"
#include "support/run_process.h"

namespace rectest {
namespace {

using namespace std::chrono_literals;
using kvrec::kAlreadyInState;
using kvrec::kBusy;
using kvrec::kFailed;
using kvrec::kNoSuchProcess;
using kvrec::kNotRecording;
using kvrec::kOk;

void Wait(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

class RecorderSessionTest : public RecorderTest {};

// One call in a state, with the result and the recording flag it must give.
struct Step {
  const char* what;
  int32_t result;
  int recording;  // IsRecording's flag; -1: not asked
};

TEST_F(RecorderSessionTest, EveryCallInEveryStateGivesItsResult) {
  const std::string movie = PathIn("movie.kvr");
  auto* api = Api();
  const Step steps[] = {
      {"IsRecording", kOk, 0},  // no recorder: answered without starting one
      {"Pause", kNotRecording, -1},
      {"Resume", kNotRecording, -1},
      {"Stop", kNotRecording, -1},
      {"SetClientMode", kOk, -1},
      {"RegisterSelf", kOk, -1},
      {"RegisterMissing", kNoSuchProcess, -1},
      {"UnregisterMissing", kNoSuchProcess, -1},
      {"Start", kOk, -1},
      {"Start", kAlreadyInState, -1},
      {"IsRecording", kOk, 1},
      {"Resume", kAlreadyInState, -1},
      {"Pause", kOk, -1},
      {"Pause", kAlreadyInState, -1},
      {"IsRecording", kOk, 1},  // paused is still recording
      {"Start", kAlreadyInState, -1},
      {"Resume", kOk, -1},
      {"Stop", kOk, -1},
      {"IsRecording", kOk, 0},
      {"Stop", kNotRecording, -1},
      {"Pause", kNotRecording, -1},
      {"Resume", kNotRecording, -1},
      {"UnregisterSelf", kOk, -1},
      {"Exit", kOk, -1},
      {"IsRecording", kOk, 0},
      {"Exit", kOk, -1},  // no recorder: nothing to end
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::string what = step.what;
    int32_t result = 0;
    bool recording = false;
    if (what == "IsRecording") result = IsRecording(&recording);
    else if (what == "Pause") result = Pause();
    else if (what == "Resume") result = Resume();
    else if (what == "Stop") result = Stop();
    else if (what == "Start") result = Start(movie);
    else if (what == "Exit") result = api->lpVtbl->ExitRecorder(api);
    else if (what == "SetClientMode") result = api->lpVtbl->SetClientMode(api, 0);
    else if (what == "RegisterSelf") result = api->lpVtbl->RegisterClient(api, static_cast<uint32_t>(getpid()));
    else if (what == "UnregisterSelf") result = api->lpVtbl->UnregisterClient(api, static_cast<uint32_t>(getpid()));
    else if (what == "RegisterMissing") result = api->lpVtbl->RegisterClient(api, 0x7FFFFFF0u);
    else if (what == "UnregisterMissing") result = api->lpVtbl->UnregisterClient(api, 0x7FFFFFF0u);
    EXPECT_EQ(result, step.result);
    if (step.recording >= 0) {
      EXPECT_EQ(recording, step.recording == 1);
    }
    if (what == "Start" && result == kOk) {
      EXPECT_TRUE(testsupport::PathExists(movie));  // exists on return
    }
    if (what == "Stop" && result == kOk) {
      const Movie m = ReadMovie(movie);  // complete on return: index written
      EXPECT_EQ(m.error, "");
      EXPECT_TRUE(m.finished);
      EXPECT_FALSE(m.frames.empty());
    }
    if (what == "Exit") {
      EXPECT_TRUE(WaitRecorderGone());
    }
    if (&step == &steps[0]) {
      EXPECT_FALSE(testsupport::PathExists(RuntimeFolder() + "/control"));
    }
    Wait(100ms);
  }
}

TEST_F(RecorderSessionTest, CallsAreBusyWhileAKilledRecordingIsRepaired) {
  // A journal naming a pipe: the repair waits on it until the test lets it go.
  std::filesystem::create_directories(RuntimeFolder());
  chmod(RuntimeFolder().c_str(), 0700);
  const std::string pipe_path = PathIn("stuck.kvr");
  ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);
  testsupport::WriteFileBytes(RuntimeFolder() + "/recording", pipe_path);

  EXPECT_EQ(Start(PathIn("movie.kvr")), kBusy);  // starts the recorder, which repairs first
  bool recording = true;
  EXPECT_EQ(IsRecording(&recording), kBusy);
  EXPECT_FALSE(recording);
  EXPECT_EQ(Pause(), kBusy);
  EXPECT_EQ(Api()->lpVtbl->ExitRecorder(Api()), kBusy);
  { std::ofstream release(pipe_path); }  // the repair reads an empty movie and gives up
  for (int i = 0; i < 100 && IsRecording(&recording) == kBusy; ++i) Wait(50ms);
  EXPECT_EQ(IsRecording(&recording), kOk);
  EXPECT_NE(LogText().find("cannot read " + pipe_path), std::string::npos);
  EXPECT_FALSE(testsupport::PathExists(RuntimeFolder() + "/recording"));
  EXPECT_EQ(Start(PathIn("movie.kvr")), kOk);
  EXPECT_EQ(Stop(), kOk);
}

TEST_F(RecorderSessionTest, AStartThatCannotWorkFailsWithALoggedReasonAndNoFile) {
  const std::string missing_folder = PathIn("no such folder/movie.kvr");
  EXPECT_EQ(Start(missing_folder), kFailed);
  EXPECT_FALSE(testsupport::PathExists(missing_folder));
  EXPECT_NE(LogText().find("cannot create the movie " + missing_folder + ": No such file or directory"),
            std::string::npos);

  setenv("DISPLAY", "", 1);
  EXPECT_EQ(Start(PathIn("movie.kvr")), kFailed);
  EXPECT_FALSE(testsupport::PathExists(PathIn("movie.kvr")));
  EXPECT_NE(LogText().find("no X display is set"), std::string::npos);
  setenv("DISPLAY", ":99999", 1);
  EXPECT_EQ(Start(PathIn("movie.kvr")), kFailed);
  EXPECT_NE(LogText().find("cannot connect to the X display :99999"), std::string::npos);
  setenv("DISPLAY", screen_->Display().c_str(), 1);
  bool recording = true;
  EXPECT_EQ(IsRecording(&recording), kOk);
  EXPECT_FALSE(recording);
  // The caller's display comes with each start: the same recorder now records.
  EXPECT_EQ(Start(PathIn("movie.kvr")), kOk);
  EXPECT_EQ(Stop(), kOk);
}

TEST_F(RecorderSessionTest, APauseIsOneJumpAndTimeNeverGoesBackwards) {
  const std::string movie = PathIn("paused \"movie\"\twith\nodd name é.kvr");
  ASSERT_EQ(Start(movie), kOk);
  Wait(1200ms);
  ASSERT_EQ(Pause(), kOk);
  Wait(1500ms);
  ASSERT_EQ(Resume(), kOk);
  Wait(1200ms);
  ASSERT_EQ(Stop(), kOk);

  const Movie m = ReadMovie(movie);
  ASSERT_EQ(m.error, "");
  EXPECT_EQ(m.tags.at("KVR_FORMAT_VERSION"), "1");
  EXPECT_EQ(m.tags.at("KVR_FRAME_RATE"), "13");
  EXPECT_EQ(m.codec, "h264");
  ASSERT_GT(m.frames.size(), 5u);  // about 30; a sanitizer build is slower
  int jumps = 0;
  for (size_t i = 1; i < m.frames.size(); ++i) {
    const MovieFrame& a = m.frames[i - 1];
    const MovieFrame& b = m.frames[i];
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_GE(a.clock, 0);
    EXPECT_GT(b.pts_ms, a.pts_ms);
    EXPECT_GE(b.clock, a.clock);  // the screen's time never runs backwards in the movie
    const int64_t screen_step = (b.clock - a.clock) * 10;
    const int64_t movie_step = b.pts_ms - a.pts_ms;
    if (screen_step - movie_step > 800) {
      ++jumps;
      EXPECT_EQ(movie_step, 1000 / 13);  // the frame after the pause follows by one interval
      EXPECT_GT(screen_step, 1300);
    } else {
      EXPECT_LT(std::abs(screen_step - movie_step), 250);  // shared cores: generous
    }
  }
  EXPECT_EQ(jumps, 1);
  EXPECT_NEAR(static_cast<double>(m.frames.back().pts_ms), 2400.0, 600.0);
}

TEST_F(RecorderSessionTest, AKilledRecorderLeavesAMovieThatTheNextStopRepairs) {
  const std::string movie = PathIn("killed.kvr");
  ASSERT_EQ(Start(movie), kOk);
  Wait(2600ms);
  const int pid = RecorderPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(WaitRecorderGone());
  bool recording = true;
  EXPECT_EQ(IsRecording(&recording), kOk);  // no recorder runs, and none is started for this
  EXPECT_FALSE(recording);
  EXPECT_FALSE(ReadMovie(movie).finished);

  EXPECT_EQ(Stop(), kOk);  // a new recorder repairs the movie
  const Movie m = ReadMovie(movie);
  EXPECT_EQ(m.error, "");
  EXPECT_TRUE(m.finished);
  EXPECT_EQ(m.tags.at("KVR_FORMAT_VERSION"), "1");
  ASSERT_FALSE(m.frames.empty());
  EXPECT_GE(m.frames.back().pts_ms, 900);  // all but about the last second
  EXPECT_NE(LogText().find("repaired " + movie), std::string::npos);
  EXPECT_EQ(Stop(), kNotRecording);
}

// A disk that fills up ends the recording by itself; the movie is finished while there is room,
// and stays the user's to stop even after the recorder has ended.
TEST_F(RecorderSessionTest, ARecordingThatEndsByItselfIsFinishedAndStillStopped) {
  setenv("KV_RECORDER_IDLE_SECONDS", "2", 1);
  // A file size limit makes the recorder's writes fail the way a full disk does.
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 200 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  signal(SIGXFSZ, SIG_IGN);
  const std::string movie = PathIn("full.kvr");
  const int32_t started = Start(movie);  // the recorder starts with the limit
  setrlimit(RLIMIT_FSIZE, &old_limit);
  ASSERT_EQ(started, kOk);
  // Watched without requests, which would count as activity.
  const std::string ended = RuntimeFolder() + "/ended";
  for (int i = 0; i < 600 && !testsupport::PathExists(ended); ++i) Wait(50ms);
  ASSERT_TRUE(testsupport::PathExists(ended));
  EXPECT_NE(LogText().find("the recording of " + movie + " ended by itself: the disk holding the movie is almost full"),
            std::string::npos);
  Wait(1000ms);
  EXPECT_GT(RecorderPid(), 0) << "the idle time counts from the end of the recording";
  bool recording = true;
  EXPECT_EQ(IsRecording(&recording), kOk);
  EXPECT_FALSE(recording);
  EXPECT_TRUE(WaitRecorderGone());

  EXPECT_EQ(Stop(), kOk);  // a new recorder answers for the movie
  const Movie m = ReadMovie(movie);
  EXPECT_EQ(m.error, "");
  EXPECT_TRUE(m.finished);
  EXPECT_GT(m.frames.size(), 2u);
  EXPECT_EQ(Stop(), kNotRecording);
  EXPECT_FALSE(testsupport::PathExists(ended));
}

TEST_F(RecorderSessionTest, ASecondRecorderEndsAtOnceAndRelativePathsFollowTheCaller) {
  ASSERT_EQ(Start("relative name.kvr"), kOk);  // the test runs in its own folder
  const int pid = RecorderPid();
  const testsupport::ProcessResult second = testsupport::RunProcess(BuiltProgram("kvrecorder"), {"kvrecorder"});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(RecorderPid(), pid);
  bool recording = false;
  EXPECT_EQ(IsRecording(&recording), kOk);
  EXPECT_TRUE(recording);
  EXPECT_EQ(Stop(), kOk);
  EXPECT_TRUE(ReadMovie(PathIn("relative name.kvr")).finished);
}

// Connects to the control socket, sends a request with no fields (status unless told) and returns
// the reply's length: 10 for an answer, 0 when the recorder closed the connection without one, -1
// when it could not connect. With `half_close` the sending side is shut after the request.
int StatusReplyBytes(const std::string& socket_path, char command = 5, bool half_close = false) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  const char request[] = {1, 0, 0, 0, command};
  int total = 0;
  if (send(fd, request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request) &&
      (!half_close || shutdown(fd, SHUT_WR) == 0)) {
    char reply[16];
    ssize_t n;
    while ((n = read(fd, reply, sizeof reply)) > 0) total += static_cast<int>(n);
  }
  close(fd);
  return total;
}

TEST_F(RecorderSessionTest, APeerOfAnotherUserIsTurnedAway) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(Start(PathIn("movie.kvr")), kOk);
  const std::string socket_path = RuntimeFolder() + "/control";
  EXPECT_EQ(StatusReplyBytes(socket_path), 10);
  // Opened up on purpose, so that only the peer check stands in the way.
  chmod(Root().c_str(), 0711);
  chmod(PathIn("run").c_str(), 0711);
  chmod(RuntimeFolder().c_str(), 0711);
  chmod(socket_path.c_str(), 0666);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int bytes = StatusReplyBytes(socket_path);
    _exit(bytes == 0 ? 0 : bytes < 0 ? 3 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  chmod(RuntimeFolder().c_str(), 0700);
  chmod(PathIn("run").c_str(), 0700);
  chmod(Root().c_str(), 0700);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 3: could not connect";
  EXPECT_EQ(Stop(), kOk);
}

TEST_F(RecorderSessionTest, LowFreeSpaceIsLoggedOnce) {
  const std::string config = WriteConfig("space.xml", {{"WarnWhenFreeSpaceLessThanMbs", "Integer", "2147483647"}});
  const std::string movie = PathIn("space.kvr");
  ASSERT_EQ(Start(movie, &config), kOk);
  Wait(1500ms);
  ASSERT_EQ(Stop(), kOk);
  const std::string log = LogText();
  const size_t warning = log.find(" MB are free for the movie " + movie);
  EXPECT_NE(warning, std::string::npos);
  EXPECT_EQ(log.find(" MB are free", warning + 1), std::string::npos);
}

TEST_F(RecorderSessionTest, AClientThatDiesMidRequestLeavesTheRecorderAnswering) {
  ASSERT_EQ(Start(PathIn("movie.kvr")), kOk);
  const std::string socket_path = RuntimeFolder() + "/control";
  for (const std::string& partial : {std::string("\x20\x00", 2), std::string("\x09\x00\x00\x00\x01\x05", 6)}) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(write(fd, partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));
    close(fd);
  }
  bool recording = false;
  EXPECT_EQ(IsRecording(&recording), kOk);
  EXPECT_TRUE(recording);
  // A whole request whose sender has closed its side is still answered and carried out.
  EXPECT_EQ(StatusReplyBytes(socket_path, 5, true), 10);
  EXPECT_EQ(StatusReplyBytes(socket_path, 2, true), 10);  // a stop
  EXPECT_EQ(IsRecording(&recording), kOk);
  EXPECT_FALSE(recording);
  EXPECT_TRUE(ReadMovie(PathIn("movie.kvr")).finished);
}

// Killed within its first second, the recording leaves a movie that plays or none, and the next
// stop says which: 0 for the movie, 5 when there is none.
TEST_F(RecorderSessionTest, AKillInTheFirstSecondLeavesAPlayableMovieOrNone) {
  const std::string movie = PathIn("early.kvr");
  ASSERT_EQ(Start(movie), kOk);
  Wait(200ms);
  ASSERT_EQ(kill(RecorderPid(), SIGKILL), 0);
  ASSERT_TRUE(WaitRecorderGone());
  const int32_t stopped = Stop();
  if (stopped == kOk) {
    const Movie m = ReadMovie(movie);
    EXPECT_EQ(m.error, "");
    EXPECT_TRUE(m.finished);
    EXPECT_FALSE(m.frames.empty());
  } else {
    EXPECT_EQ(stopped, kNotRecording);
    EXPECT_FALSE(testsupport::PathExists(movie));
    EXPECT_NE(LogText().find("removed " + movie + ": it held no frame"), std::string::npos);
  }
  EXPECT_EQ(Stop(), kNotRecording);
  EXPECT_FALSE(testsupport::PathExists(RuntimeFolder() + "/recording"));
}

// CPU time (clock ticks) the recorder's control loop, its main thread, has used so far.
long ControlLoopTicks(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

TEST_F(RecorderSessionTest, RunningOutOfDescriptorsLeavesTheLoopWaitingNotSpinning) {
  rlimit old_limit{};
  getrlimit(RLIMIT_NOFILE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 48;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &small), 0);
  const int32_t started = Start(PathIn("movie.kvr"));  // the recorder starts with the limit
  setrlimit(RLIMIT_NOFILE, &old_limit);
  ASSERT_EQ(started, kOk);
  const int pid = RecorderPid();
  std::vector<int> connections;
  // More than the recorder has descriptors for; a full queue is given time to drain.
  for (int tries = 0; tries < 300 && connections.size() < 80; ++tries) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (RuntimeFolder() + "/control").c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      Wait(10ms);
      continue;
    }
    connections.push_back(fd);
  }
  Wait(300ms);
  ASSERT_GE(connections.size(), 48u);
  const long before = ControlLoopTicks(pid);
  Wait(1000ms);
  // Waiting costs next to nothing; spinning takes what the shared cores give, far more.
  EXPECT_LT(ControlLoopTicks(pid) - before, sysconf(_SC_CLK_TCK) / 20) << "the control loop spins";
  for (int fd : connections) close(fd);
  Wait(600ms);
  bool recording = false;
  EXPECT_EQ(IsRecording(&recording), kOk);
  EXPECT_TRUE(recording);
  EXPECT_EQ(Stop(), kOk);
  // Written once descriptors were free again.
  EXPECT_NE(LogText().find("connections had to wait while the recorder was out of descriptors: Too many open files"),
            std::string::npos);
}

TEST_F(RecorderSessionTest, ExitFinishesTheMovieAndAnIdleRecorderEndsByItself) {
  setenv("KV_RECORDER_IDLE_SECONDS", "1", 1);
  const std::string movie = PathIn("exit.kvr");
  ASSERT_EQ(Start(movie), kOk);
  Wait(500ms);
  EXPECT_EQ(Api()->lpVtbl->ExitRecorder(Api()), kOk);
  EXPECT_TRUE(WaitRecorderGone());
  EXPECT_TRUE(ReadMovie(movie).finished);
  EXPECT_FALSE(testsupport::PathExists(RuntimeFolder() + "/recording"));

  ASSERT_EQ(Start(movie), kOk);
  EXPECT_EQ(Stop(), kOk);
  const int pid = RecorderPid();
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(WaitRecorderGone());  // about a second without work
  EXPECT_FALSE(testsupport::PathExists(RuntimeFolder() + "/control"));
}

TEST_F(RecorderSessionTest, ARegionAtTheEndOfIntIsClippedToTheScreenAndLogged) {
  const std::string config = WriteConfig("huge.xml", {{"RecordAreaMode", "Integer", "1"},
                                                       {"RegSelLeft", "Integer", "100"},
                                                       {"RegSelWidth", "Integer", "2147483647"},
                                                       {"RegSelHeight", "Integer", "2147483647"}});
  ASSERT_EQ(Start(PathIn("huge.kvr"), &config), kOk);
  Wait(300ms);
  ASSERT_EQ(Stop(), kOk);
  const std::string log = LogText();
  EXPECT_NE(log.find("recorder configuration: RegSelWidth 2147483647 is out of range (0 to 65536); 65536 is used"),
            std::string::npos);
  EXPECT_NE(log.find("area 1180x720+100+0"), std::string::npos);
  EXPECT_EQ(ReadMovie(PathIn("huge.kvr")).width, 1180);
}

// The display's server stopped (SIGSTOP): a stop still finishes the movie at once, a start fails
// in bounded time, and nothing starts recording once the server runs again.
TEST_F(RecorderSessionTest, AFrozenDisplayHoldsNeitherAStopNorAStart) {
  const pid_t server = screen_->ServerPid();
  ASSERT_GT(server, 0);
  struct Thaw {
    pid_t pid;
    ~Thaw() { kill(pid, SIGCONT); }
  } thaw{server};
  const std::string movie = PathIn("frozen.kvr");
  ASSERT_EQ(Start(movie), kOk);
  Wait(500ms);
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  Wait(300ms);  // the recording now waits for the server's answer
  EXPECT_EQ(Stop(), kOk);
  const Movie m = ReadMovie(movie);
  EXPECT_TRUE(m.finished);
  EXPECT_FALSE(m.frames.empty());

  const std::string late = PathIn("late.kvr");
  EXPECT_EQ(Start(late), kFailed);
  EXPECT_NE(LogText().find("cannot start recording: the X display " + screen_->Display() + " did not answer within"),
            std::string::npos);
  kill(server, SIGCONT);
  Wait(1000ms);
  bool recording = true;
  EXPECT_EQ(IsRecording(&recording), kOk);
  EXPECT_FALSE(recording);
  EXPECT_FALSE(testsupport::PathExists(late));
  EXPECT_EQ(Start(PathIn("after.kvr")), kOk);
  EXPECT_EQ(Stop(), kOk);
}

TEST_F(RecorderSessionTest, WithoutSharedMemoryTheScreenIsCopiedByPlainRequests) {
  setenv("KV_RECORDER_NO_SHM", "1", 1);
  const std::string movie = PathIn("plain.kvr");
  ASSERT_EQ(Start(movie), kOk);
  Wait(600ms);
  ASSERT_EQ(Stop(), kOk);
  EXPECT_NE(LogText().find("area 1280x720+0+0, GetImage"), std::string::npos);
  const Movie m = ReadMovie(movie);
  ASSERT_FALSE(m.frames.empty());  // few under a sanitizer: every frame is copied there
  EXPECT_GE(m.frames.back().clock, 0);
}

}  // namespace
}  // namespace rectest
