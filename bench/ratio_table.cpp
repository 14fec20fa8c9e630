/*
 * Collects benchmark timings while passing them on to the console, and turns paired measurements
 * into a table judged against goals. RunPaired times several operations side by side and leaves
 * their ratios as counters; RecordingReporter keeps those counters under the benchmark's name, and
 * PrintRatioTable reads them back once the benchmarks have run. The two ends share only the
 * counter names "measured_s", "ratio:" and "s:" plus the operation's name, so a change must be
 * made at both.
 */
#include "ratio_table.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace bench {

void RecordingReporter::ReportRuns(const std::vector<Run>& reports) {
  for (const Run& run : reports) {
    // An errored run stores nothing, so a later lookup finds no value; zero iterations would also
    // break the division below.
    if (run.error_occurred || run.iterations == 0) continue;
    // Seconds whatever the benchmark's display unit; manual time when the benchmark uses it.
    const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
    std::string name = run.run_name.function_name;
    // The key is function name plus arguments, such as "Load/100"; suffixes such as "/manual_time"
    // are left out.
    if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
    if (run.run_type == Run::RT_Iteration) {
      times_[name].push_back(seconds);
      for (const auto& [counter, value] : run.counters) counters_[name][counter].push_back(value.value);
    } else if (run.aggregate_name == "median") {
      // Kept apart from times_, so an aggregate is not counted as another repetition.
      medians_[name] = seconds;
    }
  }
  ConsoleReporter::ReportRuns(reports);
}

double Median(std::vector<double> values) {
  // -1 cannot be a real time, so callers can test for "not measured".
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double RecordingReporter::MedianTime(const std::string& name) const {
  // The library's own median wins; it may be the only figure when just aggregates are reported.
  if (auto median = medians_.find(name); median != medians_.end()) return median->second;
  auto it = times_.find(name);
  return it == times_.end() ? -1 : Median(it->second);
}

std::vector<double> RecordingReporter::CounterValues(const std::string& name, const std::string& counter) const {
  auto it = counters_.find(name);
  if (it == counters_.end()) return {};
  auto values = it->second.find(counter);
  return values == it->second.end() ? std::vector<double>() : values->second;
}

// Operation 0 is the measured one and must exist; the others are its floors. The benchmark needs
// UseManualTime for the time set here to count.
void RunPaired(benchmark::State& state, const std::vector<TimedOperation>& operations) {
  using Clock = std::chrono::steady_clock;
  const std::size_t n = operations.size();
  std::vector<double> totals(n, 0.0);
  std::size_t round = 0;
  for (auto _ : state) {
    double measured = 0;
    // Rotating the order keeps any one operation from always running on warm (or cold) caches
    // left by the same neighbour.
    for (std::size_t k = 0; k < n; ++k) {
      // With three operations, round 1 runs 1, 2, 0.
      const std::size_t i = (round + k) % n;
      const auto start = Clock::now();
      operations[i].run();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      totals[i] += seconds;
      if (i == 0) measured = seconds;
    }
    ++round;
    state.SetIterationTime(measured);
  }
  const double runs = static_cast<double>(round);
  if (round > 0) state.counters["measured_s"] = totals[0] / runs;
  for (std::size_t i = 1; i < n; ++i) {
    if (totals[i] <= 0) continue;
    // A ratio of totals over the same rounds: 3 s against 2 s gives 1.5.
    state.counters["ratio:" + operations[i].name] = totals[0] / totals[i];
    state.counters["s:" + operations[i].name] = totals[i] / runs;
  }
}

namespace {

std::string Milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds * 1e3);
  return text;
}

std::string Ratio(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", ratio);
  return text;
}

}  // namespace

bool PrintRatioTable(std::ostream& out, const RecordingReporter& times, const std::vector<RatioRow>& rows) {
  bool all_met = true;
  out << "\n| operation | floor | goal | median ratio | range (min-max) | runs | measured ms | floor ms | |\n"
         "|---|---|---:|---:|---:|---:|---:|---:|---|\n";
  for (const RatioRow& row : rows) {
    std::vector<double> ratios = times.CounterValues(row.benchmark, "ratio:" + row.floor);
    std::vector<double> floor_times = times.CounterValues(row.benchmark, "s:" + row.floor);
    out << "| " << row.what << " | " << row.floor << " | " << (row.goal > 0 ? "<= " + Ratio(row.goal) : "-")
        << " | ";
    if (ratios.empty()) {
      out << "not measured | | | | | " << (row.goal > 0 ? "MISSED" : "") << " |\n";
      // A row without figures fails the table only if it has a goal.
      all_met = all_met && row.goal <= 0;
      continue;
    }
    const double median = Median(ratios);
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    // Compares the unrounded median: 1.504 against 1.5 prints as 1.50x yet is missed.
    const bool missed = row.goal > 0 && median > row.goal;
    all_met = all_met && !missed;
    out << Ratio(median) << " | " << Ratio(*low) << "-" << Ratio(*high) << " | " << ratios.size() << " | "
        << Milliseconds(Median(times.CounterValues(row.benchmark, "measured_s"))) << " | "
        << Milliseconds(Median(floor_times)) << " | " << (row.goal <= 0 ? "info" : missed ? "MISSED" : "met")
        << " |\n";
  }
  out << (all_met ? "\nEvery goal met (median of the paired repetitions).\n"
                  : "\nSome goal MISSED (median of the paired repetitions).\n");
  return all_met;
}

}  // namespace bench
