// Speed of one `KVCmd /isrecording` run against the floor of starting the same processes:
//   IsRecording  KVCmd, installed in a folder of its own beside regsvr32 and the stand-in
//                servers, run with /isrecording while the stand-in recorder records: the two
//                registration processes, the saved options, the recorder object and its calls;
//   Floor        a program that does nothing, started three times one after the other (KVCmd
//                and its two regsvr32 runs are three processes).
// The goal is at most 1.5 times the floor. After the benchmarks the ratio is printed as a table;
// the exit code is 1 when the goal is missed. Any Google Benchmark flag works
// (--benchmark_repetitions=5 gives medians of five runs).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double kGoal = 1.5;

fs::path g_install;  // KVCmd, regsvr32, KVAPI.dll, KVPLAYERAPI.dll and the do-nothing program

// Starts `program` with its output sent to /dev/null and waits for it; its exit code, or -1 when
// it could not be started or did not exit normally.
int RunQuietly(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void IsRecording(benchmark::State& state) {
  const std::string kvcmd = (g_install / "KVCmd").string();
  for (auto _ : state) {
    if (RunQuietly(kvcmd, {kvcmd, "/isrecording"}) != 1) {
      return state.SkipWithError("KVCmd /isrecording did not report a recording");
    }
  }
}

void Floor(benchmark::State& state) {
  const std::string noop = (g_install / "noop").string();
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      if (RunQuietly(noop, {noop}) != 0) return state.SkipWithError("the empty program failed");
    }
  }
}

BENCHMARK(Floor)->Unit(benchmark::kMillisecond);
BENCHMARK(IsRecording)->Unit(benchmark::kMillisecond);

// Keeps every run's time per iteration by benchmark name.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      times_[run.run_name.function_name].push_back(run.real_accumulated_time /
                                                   static_cast<double>(run.iterations));
    }
  }
  // The median of the recorded times in seconds, or -1 when there is none.
  double Median(const std::string& name) const {
    auto it = times_.find(name);
    if (it == times_.end()) return -1;
    std::vector<double> t = it->second;
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

bool PrintRatioTable(double measured, double floor) {
  std::printf("\n| run | time | floor (3 empty processes) | ratio | goal |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  if (measured < 0 || floor <= 0) {
    std::printf("| KVCmd /isrecording | - | - | - | <= %.2fx |\n\nGoal: not measured.\n", kGoal);
    return false;
  }
  const double ratio = measured / floor;
  const bool met = ratio <= kGoal;
  std::printf("| KVCmd /isrecording | %.2f ms | %.2f ms | %.2fx%s | <= %.2fx |\n", measured * 1e3,
              floor * 1e3, ratio, met ? "" : " MISSED", kGoal);
  std::printf("\nGoal: %s.\n", met ? "met" : "MISSED");
  return met;
}

bool Install(const fs::path& root) {
  g_install = root / "install";
  std::error_code error;
  fs::create_directories(g_install, error);
  const std::pair<const char*, const char*> files[] = {
      {KVCMD_PATH, "KVCmd"},          {REGSVR32_PATH, "regsvr32"}, {KVAPI_PATH, "KVAPI.dll"},
      {KVPLAYERAPI_PATH, "KVPLAYERAPI.dll"}, {NOOP_PATH, "noop"}};
  for (const auto& [from, name] : files) {
    fs::copy_file(from, g_install / name, error);
    if (error) {
      std::fprintf(stderr, "cannot copy %s: %s\n", from, error.message().c_str());
      return false;
    }
  }
  // The stand-in recorder is recording (its state folder says so) and keeps no call log.
  fs::create_directories(root / "state", error);
  std::ofstream(root / "state" / "recording").put('\n');
  fs::create_directories(root / "home" / ".config" / "Nortwick", error);
  fs::create_directories(root / "home" / ".local" / "share", error);
  fs::create_directories(root / "etc" / "xdg", error);
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "home" / ".local" / "share").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (root / "etc" / "xdg").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (root / "home" / "Documents").c_str(), 1);
  setenv("KV_STANDIN_STATE", (root / "state").c_str(), 1);
  unsetenv("KV_STANDIN_LOG");
  unsetenv("KV_STANDIN_RECORDING");
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (fs::temp_directory_path() / "kvbench-kvcmd-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 2;
  const fs::path root = pattern;
  int exit_code = 2;
  if (Install(root)) {
    benchmark::Initialize(&argc, argv);
    if (!benchmark::ReportUnrecognizedArguments(argc, argv)) {
      RecordingReporter reporter;
      benchmark::RunSpecifiedBenchmarks(&reporter);
      benchmark::Shutdown();
      exit_code = PrintRatioTable(reporter.Median("IsRecording"), reporter.Median("Floor")) ? 0 : 1;
    }
  }
  std::error_code error;
  fs::remove_all(root, error);
  return exit_code;
}
