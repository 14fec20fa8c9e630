// Speed of change monitoring against floors measured in the same run:
//   Latency  from an outside write (a file written beside the folder and renamed into it) until
//            a watching store reads the new value, against the floor of the same write
//            reported by a bare folder watch plus one read of the file into a store
//            (goal: at most 1.0 times that sum);
//   Life     of a watching store (construct, load a small file, read ten values, destroy)
//            against the same life with monitoring off (goal: at most 2.0 times).
// For information, the life of a watching store beside another one (the watcher already runs)
// and the two parts a lone watching store adds: a thread started and joined, a folder watch set
// up and torn down.
// After the benchmarks the ratios are printed; the exit code is 1 when a goal is missed.
// Any Google Benchmark flag works (--benchmark_repetitions=5 gives medians).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dir_watch.h"
#include "settings/change_monitor.h"
#include "settings/text_helpers.h"

#include "ratio_table.h"
#include "settings/xml_settings.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using xmlsettings::TXMLSettings;

fs::path g_root;       // scratch folder; XDG_CONFIG_HOME points at it
fs::path g_settings;   // <root>/Nortwick: the watched folder
fs::path g_staging;    // <root>/staging: where outside writes are prepared, not watched

// A settings file of ten String values V0..V9; V0 holds `first`.
std::string SmallFile(const std::string& first) {
  std::string body;
  for (int i = 0; i < 10; ++i) {
    body += "      <Value Name=\"V" + std::to_string(i) + "\" Type=\"String\">\n" +
            "        <Contents>" + (i == 0 ? first : "value " + std::to_string(i)) +
            "</Contents>\n      </Value>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Application Name=\"Bench\">\n"
         "  <Program Name=\"Bench\">\n    <Configuration>\n" +
         body + "    </Configuration>\n  </Program>\n</Application>";
}

// What another process does to save a settings file: write it elsewhere, rename it into place.
bool OutsideWrite(const fs::path& target, const std::string& text) {
  const fs::path staged = g_staging / target.filename();
  {
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code error;
  fs::rename(staged, target, error);
  return !error;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The floor: the same write, until a thread blocked on a bare watch of the folder has woken and
// said so (both wait on a condition, as for a merge): the path of the watcher without its
// reading and merging.
void LatencyFloor(benchmark::State& state) {
  auto created = platform::DirectoryWatcher::Create();
  if (!created.ok()) return state.SkipWithError("cannot watch folders");
  auto watcher = std::move(created).value();
  const auto folder = watcher->AddFolder(g_settings.string());
  std::atomic<uint64_t> seen{0};
  std::atomic<bool> stop{false};
  std::mutex seen_mutex;
  std::condition_variable seen_changed;
  std::thread waiter([&] {
    while (!stop.load()) {
      auto events = watcher->Wait();
      if (!events.ok()) return;
      const auto& changed = events.value().changed;
      if (std::find(changed.begin(), changed.end(), folder) != changed.end()) {
        {
          std::lock_guard lock(seen_mutex);
          ++seen;
        }
        seen_changed.notify_all();
      }
    }
  });
  const fs::path target = g_settings / "floor.xml";
  int round = 0;
  for (auto _ : state) {
    const std::string text = SmallFile(std::to_string(++round));
    const uint64_t expected = seen.load() + 1;
    const auto start = Clock::now();
    if (!OutsideWrite(target, text)) {
      state.SkipWithError("cannot write");
      break;
    }
    {
      std::unique_lock lock(seen_mutex);
      seen_changed.wait(lock, [&] { return seen.load() >= expected; });
    }
    state.SetIterationTime(Seconds(Clock::now() - start));
  }
  stop = true;
  watcher->Wake();
  waiter.join();
}

// One read of the file into a store: what the watcher adds to the floor at the least.
void LatencyRead(benchmark::State& state) {
  const fs::path target = g_settings / "read.xml";
  if (!OutsideWrite(target, SmallFile("0"))) return state.SkipWithError("cannot write");
  const std::u16string path = xmlsettings::Utf8ToWide(target.string());
  for (auto _ : state) {
    TXMLSettings store(false);
    if (!store.LoadFromPath(path)) state.SkipWithError("cannot read");
  }
}

// The measured latency: the same write, until the watching store reads the new value.
void LatencyMerge(benchmark::State& state) {
  const fs::path target = g_settings / "merge.xml";
  if (!OutsideWrite(target, SmallFile("0"))) return state.SkipWithError("cannot write");
  TXMLSettings store(true);
  if (!store.Load(false, std::string("merge"))) return state.SkipWithError("cannot load");
  int round = 0;
  for (auto _ : state) {
    const std::string expected = std::to_string(++round);
    const std::string text = SmallFile(expected);
    const uint64_t merged = xmlsettings::ChangeMonitorMergeCount() + 1;
    const auto start = Clock::now();
    if (!OutsideWrite(target, text)) return state.SkipWithError("cannot write");
    // Bounded, so that a lost change fails the run instead of hanging it.
    if (!xmlsettings::WaitForChangeMonitorMerges(merged, std::chrono::seconds(10))) {
      return state.SkipWithError("the change was not merged");
    }
    if (store.GetString(std::string("V0"), std::string()) != expected) {
      return state.SkipWithError("the merged value is not the written one");
    }
    state.SetIterationTime(Seconds(Clock::now() - start));
  }
}

// A store's whole life: construct, load a small file, read ten values, destroy.
void Life(benchmark::State& state, bool monitor) {
  if (!OutsideWrite(g_settings / "life.xml", SmallFile("0"))) {
    return state.SkipWithError("cannot write");
  }
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) names.push_back("V" + std::to_string(i));
  for (auto _ : state) {
    TXMLSettings store(monitor);
    if (!store.Load(false, std::string("life"))) state.SkipWithError("cannot load");
    for (const std::string& name : names) {
      benchmark::DoNotOptimize(store.GetString(name, std::string()));
    }
  }
}

void LifeWatching(benchmark::State& state) { Life(state, true); }
void LifeUnwatched(benchmark::State& state) { Life(state, false); }
// The same life while another watching store keeps the monitor running: what one more watching
// store costs once the watcher thread and its descriptors exist.
void LifeWatchingBeside(benchmark::State& state) {
  TXMLSettings resident(true);
  Life(state, true);
}

// What a watching store's life adds when it is the only one: the watcher thread started and
// joined, and the folder watch with its descriptors set up and torn down.
void LifePartThread(benchmark::State& state) {
  for (auto _ : state) std::thread([] {}).join();
}
void LifePartFolderWatch(benchmark::State& state) {
  for (auto _ : state) {
    auto watcher = platform::DirectoryWatcher::Create();
    if (!watcher.ok()) return state.SkipWithError("cannot watch folders");
    watcher.value()->AddFolder(g_settings.string());
  }
}

BENCHMARK(LatencyFloor)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(LatencyRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(LatencyMerge)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(LifeUnwatched)->Unit(benchmark::kMicrosecond);
BENCHMARK(LifeWatching)->Unit(benchmark::kMicrosecond);
BENCHMARK(LifeWatchingBeside)->Unit(benchmark::kMicrosecond);
BENCHMARK(LifePartThread)->Unit(benchmark::kMicrosecond);
BENCHMARK(LifePartFolderWatch)->Unit(benchmark::kMicrosecond);


bool PrintRatio(const char* what, double measured, double floor, double goal) {
  if (measured < 0 || floor <= 0) {
    std::printf("%-52s  not measured\n", what);
    return false;
  }
  const double ratio = measured / floor;
  std::printf("%-52s  %6.2f  (goal <= %.1f)%s\n", what, ratio, goal,
              ratio <= goal ? "" : "  MISSED");
  return ratio <= goal;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (fs::temp_directory_path() / "kvbench-monitor-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 2;
  g_root = pattern;
  g_settings = g_root / "Nortwick";
  g_staging = g_root / "staging";
  fs::create_directories(g_settings);
  fs::create_directories(g_staging);
  setenv("XDG_CONFIG_HOME", g_root.c_str(), 1);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double floor = reporter.MedianTime("LatencyFloor");
  const double read = reporter.MedianTime("LatencyRead");
  std::printf("\nRatios (median time per iteration, measured / floor):\n");
  bool ok = PrintRatio("Latency: merged value / (watch event + one read)",
                       reporter.MedianTime("LatencyMerge"), floor >= 0 && read >= 0 ? floor + read : -1,
                       1.0);
  ok = PrintRatio("Life: watching store / store without monitoring",
                  reporter.MedianTime("LifeWatching"), reporter.MedianTime("LifeUnwatched"), 2.0) &&
       ok;
  // For information: the share of the life that starting and ending the watcher takes.
  PrintRatio("Life beside a running watcher / without monitoring",
             reporter.MedianTime("LifeWatchingBeside"), reporter.MedianTime("LifeUnwatched"), 2.0);
  std::printf("A watching store alone also starts and joins a thread (%.1f us) and sets up and\n"
              "tears down a folder watch (%.1f us); the unwatched life takes %.1f us.\n",
              reporter.MedianTime("LifePartThread") * 1e6, reporter.MedianTime("LifePartFolderWatch") * 1e6,
              reporter.MedianTime("LifeUnwatched") * 1e6);
  std::error_code error;
  fs::remove_all(g_root, error);
  return ok ? 0 : 1;
}
