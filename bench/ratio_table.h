// Collects the times of a benchmark run and prints, after it, how each measured operation
// compares with its floor.
//
// On a machine that other work shares, a floor timed a minute apart from the operation it
// bounds says little: the disk and the caches change in between. A paired benchmark therefore
// runs the measured operation and its floors in the same loop, one after the other, rotating
// which goes first, and records per repetition the ratio of their summed times. The table gives
// the median and the range of those ratios over the repetitions.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace bench {

// A console reporter that also keeps every run's real time per iteration, in seconds, by the
// benchmark's name and arguments ("Load/TXMLSettings/1000", "IsRecording"), and every run's
// counters ("Load/1000" -> "ratio:libxml2-sax" -> one number per repetition).
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  RecordingReporter() : ConsoleReporter(OO_Tabular) {}  // plain text: it ends up in files
  void ReportRuns(const std::vector<Run>& reports) override;
  // The median of the recorded times of `name` (the reported median when repetitions were
  // run), or a negative number when there is none.
  double MedianTime(const std::string& name) const;
  // Every repetition's value of the counter `counter` of the benchmark `name`.
  std::vector<double> CounterValues(const std::string& name, const std::string& counter) const;

 private:
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
  std::map<std::string, std::map<std::string, std::vector<double>>> counters_;
};

// One operation of a paired benchmark.
struct TimedOperation {
  std::string name;  // "libxml2-sax"; the first operation is the measured one
  std::function<void()> run;
};

// The body of a paired benchmark: every iteration runs all `operations` once, the first of
// them timed as the benchmark's own (manual) time. Sets the counters "ratio:<name>" (measured /
// that floor, summed over the iterations) and "s:<name>" (seconds per run) for every floor.
// Register the benchmark with UseManualTime().
void RunPaired(benchmark::State& state, const std::vector<TimedOperation>& operations);

// One row of the table: the ratio measured / floor of a paired benchmark ("Load/1000"), with
// its goal (the largest acceptable ratio; 0 for none, shown for information).
struct RatioRow {
  std::string what;       // "Load 1000 values"
  std::string benchmark;  // "Load/1000"
  std::string floor;      // "libxml2-sax"
  double goal = 0;
};

// Prints a table of goal, median ratio, range of the ratios and met/missed per row, with the
// median times of both sides. Returns false when a goal was missed.
bool PrintRatioTable(std::ostream& out, const RecordingReporter& times, const std::vector<RatioRow>& rows);

double Median(std::vector<double> values);

}  // namespace bench
