/*
 * Turns timing samples into median, min and max, formats them as markdown cells, reads Google
 * Benchmark's CSV, and checks the figures against fixed targets. stats_of and failed build the
 * Stats that every cell reads. ratio is where two cells are compared, both for the host's tables
 * and for target_rows here. read_micro_csv fills the map that micro_result searches, with median
 * aggregates preferred.
 */
#include "bench_report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace pdfworker::bench {

// Samples are taken by value, so the sort leaves the caller's vector alone. For an even count the
// median is the mean of the middle two: {3,1,2,4} sorts to 1,2,3,4 and gives 2.5.
Stats stats_of(std::vector<double> samples_ms) {
  Stats s;
  if (samples_ms.empty()) return failed("no runs");
  std::sort(samples_ms.begin(), samples_ms.end());
  const std::size_t n = samples_ms.size();
  s.median = n % 2 == 1 ? samples_ms[n / 2] : (samples_ms[n / 2 - 1] + samples_ms[n / 2]) / 2;
  s.min = samples_ms.front();
  s.max = samples_ms.back();
  s.runs = static_cast<int>(n);
  return s;
}

// An empty reason becomes "failed", so the cell still prints a reason.
Stats failed(std::string why) {
  Stats s;
  s.failure = why.empty() ? "failed" : std::move(why);
  return s;
}

// Rounds as printf's %.*f does, e.g. fixed(12.34, 1) gives "12.3".
std::string fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// One decimal, with ".0" removed: 1.0 gives "1", 10.0 gives "10", and 0.4 and 2.5 stay as they
// are.
std::string scale_text(double scale) {
  std::string t = fixed(scale, 1);
  return t.back() == '0' ? t.substr(0, t.size() - 2) : t;
}

namespace {
// Fewer decimals as values grow: 150 gets none, 12.3 gets one, 3.456 gets two.
int digits_for(double ms) { return ms >= 100 ? 0 : (ms >= 10 ? 1 : 2); }
}  // namespace

// Median, min and max each get their own precision, e.g. "9.87 (9.50–10.2)".
std::string stats_cell(const Stats& s) {
  if (!s.ok()) return "n/a: " + s.failure;
  return fixed(s.median, digits_for(s.median)) + " (" + fixed(s.min, digits_for(s.min)) + "–" +
         fixed(s.max, digits_for(s.max)) + ")";
}

// No value when either side failed or the denominator's median is not positive, which also rules
// out a division by zero.
std::optional<double> ratio(const Stats& numerator, const Stats& denominator) {
  if (!numerator.ok() || !denominator.ok() || denominator.median <= 0) return std::nullopt;
  return numerator.median / denominator.median;
}

std::string ratio_cell(const Stats& numerator, const Stats& denominator) {
  const auto r = ratio(numerator, denominator);
  return r ? fixed(*r, 2) + "x" : "–";
}

namespace {

// Splits one CSV line; Google Benchmark quotes the name and the texts.
std::vector<std::string> split_csv(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  fields.push_back(field);
  return fields;
}

// Text that std::stod rejects or cannot hold becomes 0, as does an empty field.
double number_or_zero(const std::string& text) {
  try {
    return text.empty() ? 0 : std::stod(text);
  } catch (...) {
    return 0;
  }
}

}  // namespace

// When the file cannot be opened or has no header, the first loop reaches the end and the map
// stays empty. Rows with the same name overwrite earlier ones.
std::map<std::string, MicroResult> read_micro_csv(const std::string& path) {
  std::map<std::string, MicroResult> results;
  std::ifstream in(path);
  std::string line;
  std::vector<std::string> header;
  // The report may begin with context lines; the header is the line that starts with "name".
  while (std::getline(in, line)) {
    if (line.rfind("name,", 0) == 0) {
      header = split_csv(line);
      break;
    }
  }
  auto column = [&](const std::string& name) -> int {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i] == name) return static_cast<int>(i);
    }
    return -1;
  };
  const int name_col = column("name"), real_col = column("real_time"),
            unit_col = column("time_unit"), bytes_col = column("bytes_per_second"),
            items_col = column("items_per_second"), error_col = column("error_message");
  while (std::getline(in, line)) {
    const auto f = split_csv(line);
    // A column missing from the header, or beyond a short row, reads as "", which becomes 0 or an
    // empty error.
    auto at = [&](int col) { return col >= 0 && col < static_cast<int>(f.size()) ? f[col] : ""; };
    MicroResult r;
    const std::string unit = at(unit_col);
    // Times are brought to nanoseconds: 1.5 with unit "ms" gives 1,500,000 ns. "ns" and any other
    // unit are taken as they are.
    const double scale = unit == "ms" ? 1e6 : unit == "us" ? 1e3 : unit == "s" ? 1e9 : 1;
    r.real_time_ns = number_or_zero(at(real_col)) * scale;
    r.bytes_per_second = number_or_zero(at(bytes_col));
    r.items_per_second = number_or_zero(at(items_col));
    r.error = at(error_col);
    results[at(name_col)] = r;
  }
  return results;
}

const MicroResult* micro_result(const std::map<std::string, MicroResult>& micro,
                                const std::string& name) {
  // A repetitions run writes a "_median" aggregate row, and that row wins over a plain row of the
  // same name.
  const auto it = micro.find(name + "_median");
  if (it != micro.end()) return &it->second;
  const auto plain = micro.find(name);
  return plain != micro.end() ? &plain->second : nullptr;
}

std::string targets_table(const std::vector<TargetRow>& rows) {
  std::ostringstream out;
  out << "| target | measured | result |\n|---|---|---|\n";
  for (const auto& row : rows) {
    out << "| " << row.target << " | " << row.measured << " | "
        << (row.met ? (*row.met ? "met" : "not met") : "not measured") << " |\n";
  }
  return out.str();
}

namespace {

// The largest ratio num / den over the rows at `scale` (every row when `all_scales`).
std::optional<double> worst(const std::vector<RenderRow>& rows, double scale, Stats RenderRow::*num,
                            Stats RenderRow::*den, bool all_scales) {
  std::optional<double> result;
  for (const auto& row : rows) {
    if (!all_scales && row.scale != scale) continue;
    if (const auto r = ratio(row.*num, row.*den)) result = std::max(result.value_or(*r), *r);
  }
  return result;
}

// The median over the rows at `scale` of pdftoppm / built-in.
std::optional<double> median_ratio(const std::vector<RenderRow>& rows, double scale) {
  // The median of the ratios, so three pages at 4, 6 and 9 give 6.
  std::vector<double> ratios;
  for (const auto& row : rows) {
    if (row.scale != scale) continue;
    if (const auto r = ratio(row.pdftoppm, row.builtin)) ratios.push_back(*r);
  }
  if (ratios.empty()) return std::nullopt;
  return stats_of(ratios).median;
}

TargetRow upper_bound(std::string target, std::optional<double> value, double bound,
                      std::string what) {
  // Met when value ≤ bound; the measured text reads e.g. "worst 1.07x".
  if (!value) return {std::move(target), "–", std::nullopt};
  return {std::move(target), what + " " + fixed(*value, 2) + "x", *value <= bound};
}

}  // namespace

std::vector<TargetRow> target_rows(const std::vector<RenderRow>& renders,
                                   const std::vector<OpenRow>& opens,
                                   const std::map<std::string, MicroResult>& micro) {
  std::vector<TargetRow> targets;
  for (double scale : kScales) {
    targets.push_back(upper_bound(
        "built-in ≤ 1.10x floor at scale " + scale_text(scale),
        worst(renders, scale, &RenderRow::builtin, &RenderRow::floor, false), 1.10, "worst"));
  }
  // At scales 2 and 4 the same worst ratio is checked a second time, against the tighter 1.05.
  for (double scale : {2.0, 4.0}) {
    targets.push_back(upper_bound(
        "built-in ≤ 1.05x floor at scale " + scale_text(scale),
        worst(renders, scale, &RenderRow::builtin, &RenderRow::floor, false), 1.05, "worst"));
  }
  // The scale argument 0 is not used here, because all_scales is true.
  targets.push_back(upper_bound("tool ≤ 1.20x mutool draw alone",
                                worst(renders, 0, &RenderRow::tool, &RenderRow::mutool, true), 1.20,
                                "worst"));
  for (double scale : {1.0, 2.0}) {
    const auto m = median_ratio(renders, scale);
    targets.push_back(
        {"built-in ≥ 5x faster than pdftoppm, median page at scale " + scale_text(scale),
         m ? "pdftoppm / built-in " + fixed(*m, 2) + "x" : "–",
         m ? std::optional<bool>(*m >= 5.0) : std::nullopt});
  }
  std::optional<double> worst_open, worst_open_20k;
  for (const auto& r : opens) {
    if (const auto q = ratio(r.worker, r.floor)) {
      // Open rows whose own bound is above 1.2, the pages20k ones at 1.5, are kept apart from the
      // rest.
      auto& slot = r.target > 1.2 ? worst_open_20k : worst_open;
      slot = std::max(slot.value_or(*q), *q);
    }
  }
  targets.push_back(upper_bound("built-in open ≤ 1.2x floor open", worst_open, 1.2, "worst"));
  targets.push_back(upper_bound("20,000-page open (plain and repaired) < 1.5x floor open",
                                worst_open_20k, 1.5, "worst"));
  const auto* spng = micro_result(micro, "BM_DecodePngWorker/real_time");
  const auto* libpng = micro_result(micro, "BM_DecodePngLibpng/real_time");
  // Time ratio of the worker's PNG decode to libpng's; the check on libpng's time keeps the
  // division defined.
  if (spng && libpng && spng->error.empty() && libpng->error.empty() && libpng->real_time_ns > 0) {
    targets.push_back(upper_bound("libspng decode + conversion ≤ 0.8x libpng",
                                  spng->real_time_ns / libpng->real_time_ns, 0.8, "time ratio"));
  } else {
    targets.push_back({"libspng decode + conversion ≤ 0.8x libpng", "–", std::nullopt});
  }
  if (const auto* parse = micro_result(micro, "BM_ParseRenderLine");
      parse && parse->items_per_second > 0) {
    targets.push_back({"parse_request ≥ 3 M render lines/s",
                       fixed(parse->items_per_second / 1e6, 2) + " M/s",
                       parse->items_per_second >= 3e6});
  } else {
    targets.push_back({"parse_request ≥ 3 M render lines/s", "–", std::nullopt});
  }
  // Each BGRA form's bytes per second over memcpy's. For example, 6 GB/s against 12 GB/s gives
  // 0.50, which meets the bound.
  const auto* copy = micro_result(micro, "BM_Memcpy/real_time");
  for (const char* form : {"BM_RgbaToBgraCopy/real_time", "BM_RgbaToBgraInPlace/real_time"}) {
    const auto* r = micro_result(micro, form);
    const std::string name = std::string("rgba_to_bgra ") +
                             (std::strstr(form, "Copy") ? "copy" : "in place") +
                             " ≥ 0.5x memcpy bandwidth";
    if (r && copy && copy->bytes_per_second > 0 && r->bytes_per_second > 0) {
      const double q = r->bytes_per_second / copy->bytes_per_second;
      targets.push_back({name, fixed(q, 2) + "x", q >= 0.5});
    } else {
      targets.push_back({name, "–", std::nullopt});
    }
  }
  return targets;
}

}  // namespace pdfworker::bench
