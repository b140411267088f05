#include "bench_report.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace pdfworker::bench {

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

Stats failed(std::string why) {
  Stats s;
  s.failure = why.empty() ? "failed" : std::move(why);
  return s;
}

std::string fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

namespace {
int digits_for(double ms) { return ms >= 100 ? 0 : (ms >= 10 ? 1 : 2); }
}  // namespace

std::string stats_cell(const Stats& s) {
  if (!s.ok()) return "n/a: " + s.failure;
  return fixed(s.median, digits_for(s.median)) + " (" + fixed(s.min, digits_for(s.min)) + "–" +
         fixed(s.max, digits_for(s.max)) + ")";
}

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

double number_or_zero(const std::string& text) {
  try {
    return text.empty() ? 0 : std::stod(text);
  } catch (...) {
    return 0;
  }
}

}  // namespace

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
    auto at = [&](int col) { return col >= 0 && col < static_cast<int>(f.size()) ? f[col] : ""; };
    MicroResult r;
    const std::string unit = at(unit_col);
    const double scale = unit == "ms" ? 1e6 : unit == "us" ? 1e3 : unit == "s" ? 1e9 : 1;
    r.real_time_ns = number_or_zero(at(real_col)) * scale;
    r.bytes_per_second = number_or_zero(at(bytes_col));
    r.items_per_second = number_or_zero(at(items_col));
    r.error = at(error_col);
    results[at(name_col)] = r;
  }
  return results;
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

}  // namespace pdfworker::bench
