// Collects the times of a benchmark run and prints, after it, how each measured operation
// compares with its floor measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace bench {

// A console reporter that also keeps every run's real time per iteration, in seconds, by the
// benchmark's name and arguments ("Load/TXMLSettings/1000", "IsRecording").
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  RecordingReporter() : ConsoleReporter(OO_Tabular) {}  // plain text: it ends up in files
  void ReportRuns(const std::vector<Run>& reports) override;
  // The median of the recorded times of `name` (the reported median when repetitions were
  // run), or a negative number when there is none.
  double MedianTime(const std::string& name) const;

 private:
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
};

// One column of the table: measured / floor, both benchmark families ("Load/TXMLSettings"),
// with the goal (the largest acceptable ratio; 0 for none).
struct RatioColumn {
  std::string title;
  std::string measured;
  std::string floor;
  double goal = 0;
};

// Prints one row per size: the ratio of each column, marked "MISSED" where it exceeds its goal.
// Returns false when a goal was missed.
bool PrintRatioTable(std::ostream& out, const RecordingReporter& times,
                     const std::vector<RatioColumn>& columns, const std::vector<int>& sizes);

}  // namespace bench
