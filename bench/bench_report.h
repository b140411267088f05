#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pdfworker::bench {

inline constexpr double kScales[] = {0.4, 1.0, 2.0, 4.0};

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
// "0.4", "1", "2".
std::string scale_text(double scale);

// One line of a Google Benchmark CSV report: the figures that the table uses.
struct MicroResult {
  double real_time_ns = 0;
  double bytes_per_second = 0;
  double items_per_second = 0;
  std::string error;
};

// The figures of one benchmark: its median aggregate when there is one, else its plain row;
// nothing when it is absent.
const MicroResult* micro_result(const std::map<std::string, MicroResult>& micro,
                                const std::string& name);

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

// One cell of the rendering table: a page at a scale, by every contender.
struct RenderRow {
  std::string doc;
  std::uint64_t page = 0;
  double scale = 0;
  std::string size;
  std::string floor_size;
  Stats floor, builtin, tool, mutool, pdftoppm;
  double floor_transfer_ms = 0;
  double builtin_first_ms = 0;
};

// One line of the open table; `target` is the bound on worker open / floor open.
struct OpenRow {
  std::string doc;
  std::uint64_t pages = 0;
  Stats worker, floor;
  double target = 1.2;
};

// The targets table's rows, in order: built-in against the floor at each scale (and the tighter
// bound at 2 and 4), the tool against mutool draw, built-in against pdftoppm, opens, PNG
// decoding, request parsing and BGRA conversion. A target with nothing to measure it says so.
std::vector<TargetRow> target_rows(const std::vector<RenderRow>& renders,
                                   const std::vector<OpenRow>& opens,
                                   const std::map<std::string, MicroResult>& micro);

}  // namespace pdfworker::bench
