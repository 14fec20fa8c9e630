#include "ratio_table.h"

#include <algorithm>
#include <cstdio>

namespace bench {

void RecordingReporter::ReportRuns(const std::vector<Run>& reports) {
  for (const Run& run : reports) {
    if (run.error_occurred || run.iterations == 0) continue;
    // Seconds whatever the benchmark's display unit; manual time when the benchmark uses it.
    const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
    std::string name = run.run_name.function_name;
    if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
    if (run.run_type == Run::RT_Iteration) {
      times_[name].push_back(seconds);
    } else if (run.aggregate_name == "median") {
      medians_[name] = seconds;
    }
  }
  ConsoleReporter::ReportRuns(reports);
}

double RecordingReporter::MedianTime(const std::string& name) const {
  if (auto median = medians_.find(name); median != medians_.end()) return median->second;
  auto it = times_.find(name);
  if (it == times_.end() || it->second.empty()) return -1;
  std::vector<double> sorted = it->second;
  std::sort(sorted.begin(), sorted.end());
  std::size_t n = sorted.size();
  return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

bool PrintRatioTable(std::ostream& out, const RecordingReporter& times,
                     const std::vector<RatioColumn>& columns, const std::vector<int>& sizes) {
  bool all_met = true;
  char cell[64];
  out << "\n| values |";
  for (const RatioColumn& column : columns) out << ' ' << column.title << " |";
  out << "\n|---:|";
  for (std::size_t i = 0; i < columns.size(); ++i) out << "---:|";
  out << '\n';
  for (int size : sizes) {
    out << "| " << size << " |";
    for (const RatioColumn& column : columns) {
      std::string suffix = "/" + std::to_string(size);
      double measured = times.MedianTime(column.measured + suffix);
      double floor = times.MedianTime(column.floor + suffix);
      if (measured < 0 || floor <= 0) {
        out << " - |";
        continue;
      }
      double ratio = measured / floor;
      bool missed = column.goal > 0 && ratio > column.goal;
      all_met = all_met && !missed;
      std::snprintf(cell, sizeof cell, " %.2fx%s |", ratio, missed ? " MISSED" : "");
      out << cell;
    }
    out << '\n';
  }
  out << "\nGoals:";
  for (const RatioColumn& column : columns) {
    if (column.goal <= 0) continue;
    std::snprintf(cell, sizeof cell, " %s <= %.2fx;", column.title.c_str(), column.goal);
    out << cell;
  }
  out << (all_met ? " all met.\n" : " some MISSED.\n");
  return all_met;
}

}  // namespace bench
