/*
 * Checks the report helpers that reduce raw benchmark output to a targets table. stats_of turns a
 * list of samples into a median, min, max and run count, and is not ok when the list is empty.
 * stats_cell and ratio_cell format those figures, and read_micro_csv parses benchmark CSV into
 * results keyed by name. target_rows compares render, open and micro results with their bounds,
 * and targets_table prints the rows as a Markdown table. A failed or missing measurement must come
 * out as "–" and "not measured", never as a zero or as met. The local helpers only assemble input
 * rows field by field.
 */
#include "bench_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace pdfworker::bench {
namespace {

// Sorting is expected: {9, 1, 5} sorts to 1, 5, 9 with median 5, and {8, 2, 4, 6} sorts to 2, 4,
// 6, 8, whose middle pair 4 and 6 gives 5. All values are exact in double, so EXPECT_EQ is used
// rather than a tolerance.
TEST(StatsOf, MedianMinMaxOfUnsortedSamples) {
  struct Case {
    const char* what;
    std::vector<double> samples;
    double median, min, max;
  };
  const Case cases[] = {
      {"one run", {4.0}, 4.0, 4.0, 4.0},
      {"odd count, unsorted", {9.0, 1.0, 5.0}, 5.0, 1.0, 9.0},
      {"even count takes the middle pair's mean", {8.0, 2.0, 4.0, 6.0}, 5.0, 2.0, 8.0},
  };
  for (const auto& c : cases) {
    const Stats s = stats_of(c.samples);
    EXPECT_TRUE(s.ok()) << c.what;
    EXPECT_EQ(s.median, c.median) << c.what;
    EXPECT_EQ(s.min, c.min) << c.what;
    EXPECT_EQ(s.max, c.max) << c.what;
    EXPECT_EQ(s.runs, static_cast<int>(c.samples.size())) << c.what;
  }
}

// An empty sample list must not pass for a zero time, or a ratio against it would look infinitely
// good. A ratio with a failed side prints a dash instead of a number.
TEST(StatsOf, NoSamplesIsAFailureNotAZero) {
  const Stats s = stats_of({});
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(stats_cell(s), "n/a: no runs");
  EXPECT_EQ(ratio_cell(stats_of({2.0}), s), "–");
}

TEST(Ratio, UsesMedians) {
  EXPECT_EQ(ratio_cell(stats_of({11.0, 100.0, 1.0}), stats_of({10.0})), "1.10x");
  EXPECT_EQ(stats_cell(stats_of({12.34, 9.5, 150.0})), "12.3 (9.50–150)");
}

// The file starts with a context line before the header row, which must be skipped. Names are
// quoted, and a quoted error message keeps its comma. Times in ms are converted to ns (1.5 ms
// becomes 1.5e6), and empty fields are allowed.
TEST(ReadMicroCsv, ReadsQuotedNamesUnitsAndErrors) {
  char path[] = "/tmp/micro_csv_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    std::ofstream out(path);
    out << "some context line\n"
        << "name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,"
           "label,error_occurred,error_message\n"
        << "\"BM_Memcpy/real_time_median\",5,1.5,1.5,ms,2.1e+10,,,,\n"
        << "\"BM_ParseRenderLine_median\",5,90.5,90.4,ns,,1.1e+07,,,\n"
        << "\"BM_DecodePngWorker/real_time\",0,0,0,ns,,,,true,\"BENCH_PNG, unset\"\n";
  }
  const auto results = read_micro_csv(path);
  // The file is removed before the first ASSERT, so a failing assertion does not leave it in /tmp.
  std::remove(path);
  ASSERT_EQ(results.count("BM_Memcpy/real_time_median"), 1u);
  EXPECT_DOUBLE_EQ(results.at("BM_Memcpy/real_time_median").real_time_ns, 1.5e6);
  EXPECT_DOUBLE_EQ(results.at("BM_Memcpy/real_time_median").bytes_per_second, 2.1e10);
  EXPECT_DOUBLE_EQ(results.at("BM_ParseRenderLine_median").items_per_second, 1.1e7);
  EXPECT_DOUBLE_EQ(results.at("BM_ParseRenderLine_median").real_time_ns, 90.5);
  EXPECT_EQ(results.at("BM_DecodePngWorker/real_time").error, "BENCH_PNG, unset");
}

// met is optional: true prints "met", false prints "not met", and an empty value prints "not
// measured".
TEST(TargetsTable, SaysMetNotMetOrNotMeasured) {
  EXPECT_EQ(targets_table({{"a", "1.00x", true}, {"b", "2.00x", false}, {"c", "–", std::nullopt}}),
            "| target | measured | result |\n|---|---|---|\n"
            "| a | 1.00x | met |\n| b | 2.00x | not met |\n| c | – | not measured |\n");
}

// Fills one page's timings at one scale for each engine; fields not set here keep RenderRow's
// defaults.
RenderRow render_row(double scale, Stats floor, Stats builtin, Stats tool, Stats mutool,
                     Stats pdftoppm) {
  RenderRow row;
  row.scale = scale;
  row.floor = floor;
  row.builtin = builtin;
  row.tool = tool;
  row.mutool = mutool;
  row.pdftoppm = pdftoppm;
  return row;
}

// Each time becomes a one-sample Stats, so its median is the value itself; target is the bound on
// worker / floor.
OpenRow open_row(double worker_ms, double floor_ms, double target) {
  OpenRow row;
  row.worker = stats_of({worker_ms});
  row.floor = stats_of({floor_ms});
  row.target = target;
  return row;
}

// An empty error string marks a successful result.
MicroResult micro(double real_time_ns, double bytes_per_second, double items_per_second) {
  return {real_time_ns, bytes_per_second, items_per_second, ""};
}

// Worst ratios per scale, the median pdftoppm ratio, the two open bounds, and the micro figures
// (a median aggregate before the plain row); bounds are inclusive.
TEST(TargetRows, WorstAndMedianRatiosAgainstTheirBounds) {
  auto ms = [](double value) { return stats_of({value}); };
  // Built-in / floor at scale 1 gives 1.05, 1.20 and 1.00, so the worst is 1.20 > 1.10 and not
  // met. At scale 2, 20.8 / 20 = 1.04 meets both 1.10 and 1.05. Scale 4 has only a failed
  // built-in, and scale 0.4 has no rows, so both are not measured. Tool / mutool gives 1.2, 1.1,
  // 1.3 and 1.0 (the failed tool row is skipped), so the worst is 1.30. pdftoppm / built-in at
  // scale 1 gives 3.81, 10 and 6, with median 6.00 ≥ 5. At scale 2, 83.2 / 20.8 gives 4.00.
  const std::vector<RenderRow> renders = {
      render_row(1.0, ms(10), ms(10.5), ms(60), ms(50), ms(40)),
      render_row(1.0, ms(10), ms(12), ms(55), ms(50), ms(120)),
      render_row(1.0, ms(10), ms(10), failed("tool engine not chosen"), ms(50), ms(60)),
      render_row(2.0, ms(20), ms(20.8), ms(130), ms(100), ms(83.2)),
      render_row(4.0, ms(40), failed("open: x"), ms(40), ms(40), ms(90)),
  };
  // Rows are grouped by their bound: 11 / 10 and 13 / 10 against 1.2 give worst 1.30, not met. 14
  // / 10 against 1.5 gives 1.40, which is met.
  const std::vector<OpenRow> opens = {open_row(11, 10, 1.2), open_row(13, 10, 1.2),
                                      open_row(14, 10, 1.5)};
  // The median aggregate wins over the plain row: 8 / 10 = 0.80 meets ≤ 0.8 only because the bound
  // is inclusive, while 100 would fail. BM_Memcpy has only a plain row, so 5e9 / 1e10 = 0.50. 3e6
  // items/s prints as 3.00 M/s. There is no in-place entry, so that row is not measured.
  const std::map<std::string, MicroResult> micro_results = {
      {"BM_DecodePngWorker/real_time_median", micro(8, 0, 0)},
      {"BM_DecodePngWorker/real_time", micro(100, 0, 0)},
      {"BM_DecodePngLibpng/real_time", micro(10, 0, 0)},
      {"BM_ParseRenderLine_median", micro(300, 0, 3e6)},
      {"BM_Memcpy/real_time", micro(1, 1e10, 0)},
      {"BM_RgbaToBgraCopy/real_time_median", micro(2, 5e9, 0)},
  };
  EXPECT_EQ(targets_table(target_rows(renders, opens, micro_results)),
            "| target | measured | result |\n|---|---|---|\n"
            "| built-in ≤ 1.10x floor at scale 0.4 | – | not measured |\n"
            "| built-in ≤ 1.10x floor at scale 1 | worst 1.20x | not met |\n"
            "| built-in ≤ 1.10x floor at scale 2 | worst 1.04x | met |\n"
            "| built-in ≤ 1.10x floor at scale 4 | – | not measured |\n"
            "| built-in ≤ 1.05x floor at scale 2 | worst 1.04x | met |\n"
            "| built-in ≤ 1.05x floor at scale 4 | – | not measured |\n"
            "| tool ≤ 1.20x mutool draw alone | worst 1.30x | not met |\n"
            "| built-in ≥ 5x faster than pdftoppm, median page at scale 1 | pdftoppm / built-in "
            "6.00x | met |\n"
            "| built-in ≥ 5x faster than pdftoppm, median page at scale 2 | pdftoppm / built-in "
            "4.00x | not met |\n"
            "| built-in open ≤ 1.2x floor open | worst 1.30x | not met |\n"
            "| 20,000-page open (plain and repaired) < 1.5x floor open | worst 1.40x | met |\n"
            "| libspng decode + conversion ≤ 0.8x libpng | time ratio 0.80x | met |\n"
            "| parse_request ≥ 3 M render lines/s | 3.00 M/s | met |\n"
            "| rgba_to_bgra copy ≥ 0.5x memcpy bandwidth | 0.50x | met |\n"
            "| rgba_to_bgra in place ≥ 0.5x memcpy bandwidth | – | not measured |\n");
}

// The PNG worker result carries an error, so the decode ratio is not measured even though libpng
// has a time. Empty render and open lists leave every other row unmeasured too.
TEST(TargetRows, NothingMeasuredIsNeverMet) {
  const std::map<std::string, MicroResult> errors = {
      {"BM_DecodePngWorker/real_time", {5, 0, 0, "BENCH_PNG unset"}},
      {"BM_DecodePngLibpng/real_time", micro(10, 0, 0)},
  };
  for (const TargetRow& row : target_rows({}, {}, errors)) {
    EXPECT_EQ(row.measured, "–") << row.target;
    EXPECT_EQ(row.met, std::nullopt) << row.target;
  }
}

}  // namespace
}  // namespace pdfworker::bench
