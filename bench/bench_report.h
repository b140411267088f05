#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pdfworker::bench {

// Median, min and max of repeated timings in milliseconds; empty when nothing was measured.
struct Stats {
  double median = 0;
  double min = 0;
  double max = 0;
  int runs = 0;
  std::string failure;  // why the cell has no figures, when it has none

  bool ok() const { return runs > 0 && failure.empty(); }
};

Stats stats_of(std::vector<double> samples_ms);
Stats failed(std::string why);

// "12.3 (11.9–13.0)", or the failure.
std::string stats_cell(const Stats& s);
// "1.07x", or "–" when either side is missing.
std::string ratio_cell(const Stats& numerator, const Stats& denominator);
std::optional<double> ratio(const Stats& numerator, const Stats& denominator);
std::string fixed(double value, int digits);

// One line of a Google Benchmark CSV report: the figures that the table uses.
struct MicroResult {
  double real_time_ns = 0;
  double bytes_per_second = 0;
  double items_per_second = 0;
  std::string error;
};

// Reads the CSV that micro_bench writes with --benchmark_out_format=csv, keyed by the
// benchmark's name (aggregate rows keep their suffix, e.g. "BM_Memcpy/real_time_median").
std::map<std::string, MicroResult> read_micro_csv(const std::string& path);

// One row of the targets table.
struct TargetRow {
  std::string target;
  std::string measured;
  std::optional<bool> met;  // nothing when it could not be measured
};

std::string targets_table(const std::vector<TargetRow>& rows);

}  // namespace pdfworker::bench
