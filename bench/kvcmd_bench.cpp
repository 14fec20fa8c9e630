// Speed of one `KVCmd /isrecording` run against the floor of starting the same processes:
//   IsRecording  KVCmd, installed in a folder of its own beside regsvr32 and the stand-in
//                servers, run with /isrecording while the stand-in recorder records: the two
//                registration processes, the saved options, the recorder object and its calls;
//   Floor        a program that does nothing, started three times one after the other (KVCmd
//                and its two regsvr32 runs are three processes);
//   RuntimeFloor the same three starts of programs that do nothing but load the libraries the
//                real ones load: the C++ runtime and libxml2 once (KVCmd), the C++ runtime
//                twice (regsvr32). It tells loading apart from the work of the run.
// The goal is at most 1.5 times RuntimeFloor: the same processes doing nothing, loading what
// they load. Floor is shown for information. After the benchmarks both ratios are printed;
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

#include "ratio_table.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double kGoal = 1.5;

fs::path g_install;  // KVCmd, regsvr32, KVAPI.dll, KVPLAYERAPI.dll and the do-nothing programs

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

// Starts the do-nothing programs `names` one after the other, once per iteration.
void StartEach(benchmark::State& state, const std::vector<std::string>& names) {
  std::vector<std::string> programs;
  for (const std::string& name : names) programs.push_back((g_install / name).string());
  for (auto _ : state) {
    for (const std::string& program : programs) {
      if (RunQuietly(program, {program}) != 0) return state.SkipWithError("an empty program failed");
    }
  }
}

void Floor(benchmark::State& state) { StartEach(state, {"noop", "noop", "noop"}); }
void RuntimeFloor(benchmark::State& state) {
  StartEach(state, {"noop_xml", "noop_cxx", "noop_cxx"});
}

BENCHMARK(Floor)->Unit(benchmark::kMillisecond);
BENCHMARK(RuntimeFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(IsRecording)->Unit(benchmark::kMillisecond);


// One row of the table; true when the goal (0: none) is met.
bool PrintRatio(const char* floor_name, double measured, double floor, double goal) {
  if (measured < 0 || floor <= 0) {
    std::printf("| KVCmd /isrecording | %s | not measured | - |\n", floor_name);
    return false;
  }
  const double ratio = measured / floor;
  const bool met = goal <= 0 || ratio <= goal;
  char goal_text[32] = "-";
  if (goal > 0) std::snprintf(goal_text, sizeof goal_text, "<= %.2fx", goal);
  std::printf("| KVCmd /isrecording %.2f ms | %s %.2f ms | %.2fx%s | %s |\n", measured * 1e3,
              floor_name, floor * 1e3, ratio, met ? "" : " MISSED", goal_text);
  return met;
}

bool PrintRatioTable(const bench::RecordingReporter& times) {
  const double measured = times.MedianTime("IsRecording");
  std::printf("\n| run | floor | ratio | goal |\n|---|---|---:|---:|\n");
  const bool met =
      PrintRatio("3 processes loading the same libraries", measured, times.MedianTime("RuntimeFloor"), kGoal);
  PrintRatio("3 empty processes", measured, times.MedianTime("Floor"), 0);
  std::printf("\nGoal: %s.\n", met ? "met" : "MISSED");
  return met;
}

// Copies the programs into <root>/install and points the environment into <root>.
bool Install(const fs::path& root) {
  g_install = root / "install";
  std::error_code error;
  for (const fs::path& folder : {g_install, root / "state", root / "home" / ".config" / "Nortwick",
                                 root / "home" / ".local" / "share", root / "etc" / "xdg"}) {
    if (fs::create_directories(folder, error); error) return false;
  }
  const std::pair<const char*, const char*> files[] = {
      {KVCMD_PATH, "KVCmd"},
      {REGSVR32_PATH, "regsvr32"},
      {KVAPI_PATH, "KVAPI.dll"},
      {KVPLAYERAPI_PATH, "KVPLAYERAPI.dll"},
      {NOOP_PATH, "noop"},
      {NOOP_CXX_PATH, "noop_cxx"},
      {NOOP_XML_PATH, "noop_xml"}};
  for (const auto& [from, name] : files) {
    if (fs::copy_file(from, g_install / name, error); error) {
      std::fprintf(stderr, "cannot copy %s: %s\n", from, error.message().c_str());
      return false;
    }
  }
  // The stand-in recorder is recording (its state folder says so) and keeps no call log.
  if (!(std::ofstream(root / "state" / "recording") << '\n')) return false;
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "home" / ".local" / "share").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (root / "etc" / "xdg").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (root / "home" / "Documents").c_str(), 1);
  setenv("KV_STANDIN_STATE", (root / "state").c_str(), 1);
  unsetenv("KV_STANDIN_LOG");
  unsetenv("KV_STANDIN_RECORDING");
  return true;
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
      bench::RecordingReporter reporter;
      benchmark::RunSpecifiedBenchmarks(&reporter);
      benchmark::Shutdown();
      exit_code = PrintRatioTable(reporter) ? 0 : 1;
    }
  }
  std::error_code error;
  fs::remove_all(root, error);
  return exit_code;
}
