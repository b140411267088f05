#include "bench_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace pdfworker::bench {
namespace {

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
  std::remove(path);
  ASSERT_EQ(results.count("BM_Memcpy/real_time_median"), 1u);
  EXPECT_DOUBLE_EQ(results.at("BM_Memcpy/real_time_median").real_time_ns, 1.5e6);
  EXPECT_DOUBLE_EQ(results.at("BM_Memcpy/real_time_median").bytes_per_second, 2.1e10);
  EXPECT_DOUBLE_EQ(results.at("BM_ParseRenderLine_median").items_per_second, 1.1e7);
  EXPECT_DOUBLE_EQ(results.at("BM_ParseRenderLine_median").real_time_ns, 90.5);
  EXPECT_EQ(results.at("BM_DecodePngWorker/real_time").error, "BENCH_PNG, unset");
}

TEST(TargetsTable, SaysMetNotMetOrNotMeasured) {
  EXPECT_EQ(targets_table({{"a", "1.00x", true}, {"b", "2.00x", false}, {"c", "–", std::nullopt}}),
            "| target | measured | result |\n|---|---|---|\n"
            "| a | 1.00x | met |\n| b | 2.00x | not met |\n| c | – | not measured |\n");
}

}  // namespace
}  // namespace pdfworker::bench
