// Measures pdf-worker against its floor and against mutool and pdftoppm, and prints the
// results table (markdown) to standard output. Progress goes to standard error.
//
//   bench_host WORKER FLOOR_RENDER MUTOOL PDFTOPPM GENERATED_DIR MICRO_CSV
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_process.h"
#include "bench_report.h"

namespace pdfworker::bench {
namespace {

constexpr double kScales[] = {0.4, 1.0, 2.0, 4.0};
// Timed runs per cell after one untimed warm-up run; fewer where a run is slow.
int render_reps(double scale) { return scale >= 4.0 ? 3 : 5; }
int pdftoppm_reps(double scale) { return scale >= 4.0 ? 2 : 3; }
constexpr int kOpenReps = 5;

std::string scale_text(double scale) {
  std::string t = fixed(scale, 1);
  return t.back() == '0' ? t.substr(0, t.size() - 2) : t;
}
int dpi_for(double scale) { return static_cast<int>(std::lround(scale * 72)); }
double ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

// The text after "key": in a compact reply line, up to the next ',' or '}' (strings keep their
// quotes off).
std::string field(const std::string& line, const std::string& key) {
  const std::string needle = "\"" + key + "\":";
  const auto at = line.find(needle);
  if (at == std::string::npos) return {};
  std::size_t begin = at + needle.size();
  if (begin < line.size() && line[begin] == '"') {
    const auto end = line.find('"', begin + 1);
    return line.substr(begin + 1, end == std::string::npos ? std::string::npos : end - begin - 1);
  }
  const auto end = line.find_first_of(",}", begin);
  return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::uint64_t field_number(const std::string& line, const std::string& key) {
  const std::string text = field(line, key);
  return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

// One running worker, driven request by request as a host drives it.
class WorkerSession {
 public:
  WorkerSession(const std::string& worker, const std::string& path_value) {
    auto child = spawn_child({worker}, environment_with_path(path_value), true);
    if (child) child_ = *child;
    scratch_.resize(kPieceSize);
  }
  ~WorkerSession() {
    if (child_.pid >= 0) {
      write_all(child_.stdin_fd, "{\"cmd\":\"quit\"}\n", 15);
      finish_child(child_);
    }
  }
  WorkerSession(const WorkerSession&) = delete;
  WorkerSession& operator=(const WorkerSession&) = delete;

  bool running() const { return child_.pid >= 0; }
  pid_t pid() const { return child_.pid; }

  // Sends one request line and reads its reply line and, after a successful render, all of its
  // pixel bytes in 1 MiB pieces. Gives the reply line and the elapsed time, or nothing when the
  // worker is gone.
  std::optional<std::string> request(const std::string& line, std::int64_t& elapsed_ns) {
    if (!running()) return std::nullopt;
    const std::int64_t start = now_ns();
    if (!write_all(child_.stdin_fd, line.data(), line.size())) return std::nullopt;
    std::string reply;
    std::uint64_t pixels_left = 0;
    bool have_line = false;
    for (;;) {
      const ssize_t n = read(child_.stdout_fd, scratch_.data(), kPieceSize);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      std::size_t used = 0;
      if (!have_line) {
        const char* nl = static_cast<const char*>(std::memchr(scratch_.data(), '\n', n));
        used =
            nl ? static_cast<std::size_t>(nl - scratch_.data()) + 1 : static_cast<std::size_t>(n);
        reply.append(scratch_.data(), nl ? used - 1 : used);
        if (!nl) continue;
        have_line = true;
        if (field(reply, "ok") == "true" && reply.find("\"byte_len\":") != std::string::npos) {
          pixels_left = field_number(reply, "byte_len");
        }
      }
      const std::uint64_t here = static_cast<std::uint64_t>(n) - used;
      pixels_left -= std::min(pixels_left, here);
      if (pixels_left == 0) break;
    }
    elapsed_ns = now_ns() - start;
    return reply;
  }

 private:
  Child child_;
  std::vector<char> scratch_;
};

std::string open_line(const std::string& path) {
  std::string escaped;
  for (char c : path) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return "{\"cmd\":\"open\",\"path\":\"" + escaped + "\"}\n";
}

std::string render_line(std::uint64_t page, double scale) {
  return "{\"cmd\":\"render\",\"page\":" + std::to_string(page) +
         ",\"scale\":" + scale_text(scale) + "}\n";
}

struct RenderResult {
  Stats stats;
  std::string size;        // "W×H"
  double first_ms = 0;     // worker: the untimed first run, which finds nothing cached
  double transfer_ms = 0;  // floor: median of the pipe transfer part
};

RenderResult time_worker_render(WorkerSession& session, std::uint64_t page, double scale) {
  const std::string line = render_line(page, scale);
  std::vector<double> samples;
  RenderResult result;
  for (int i = 0; i <= render_reps(scale); ++i) {
    std::int64_t elapsed = 0;
    const auto reply = session.request(line, elapsed);
    if (!reply) return {failed("worker ended"), ""};
    if (field(*reply, "ok") != "true") return {failed(field(*reply, "error")), ""};
    result.size = field(*reply, "width") + "×" + field(*reply, "height");
    if (i == 0) result.first_ms = ms(elapsed);
    if (i > 0) samples.push_back(ms(elapsed));
  }
  result.stats = stats_of(samples);
  return result;
}

// Floor: in-process render plus the bare pipe transfer of the same pixel block.
RenderResult time_floor(const std::string& floor, const std::string& file, std::uint64_t page,
                        double scale) {
  auto child = spawn_child({floor, "render", file, std::to_string(page), scale_text(scale),
                            std::to_string(render_reps(scale) + 1)},
                           environment_with_path("/usr/bin:/bin"), false);
  if (!child) return {failed("floor_render did not start"), ""};
  std::string out;
  std::vector<char> buf(4096);
  for (ssize_t n; (n = read(child->stdout_fd, buf.data(), buf.size())) > 0;)
    out.append(buf.data(), n);
  const int status = finish_child(*child);
  std::istringstream lines(out);
  long long render_ns = 0, transfer_ns = 0;
  int w = 0, h = 0;
  std::vector<double> samples, transfers;
  RenderResult result;
  for (int i = 0; lines >> render_ns >> transfer_ns >> w >> h; ++i) {
    if (transfer_ns < 0) return {failed("pipe transfer failed"), ""};
    if (i > 0) samples.push_back(ms(render_ns + transfer_ns));
    if (i > 0) transfers.push_back(ms(transfer_ns));
    result.size = std::to_string(w) + "×" + std::to_string(h);
  }
  if (status != 0) return {failed("floor_render exit " + std::to_string(status)), ""};
  result.stats = stats_of(samples);
  if (!transfers.empty()) result.transfer_ms = stats_of(transfers).median;
  return result;
}

// One process per page, output read in 1 MiB pieces and dropped. No warm-up run: the file is
// in the page cache already from the floor and worker runs of the same cell.
Stats time_tool_runs(const std::vector<std::string>& argv, int reps) {
  std::vector<double> samples;
  std::vector<char> scratch;
  for (int i = 0; i < reps; ++i) {
    const std::int64_t start = now_ns();
    auto child = spawn_child(argv, environment_with_path("/usr/bin:/bin"), false);
    if (!child) return failed(argv[0] + " did not start");
    const std::int64_t got = drain(child->stdout_fd, scratch);
    const int status = finish_child(*child);
    const std::int64_t elapsed = now_ns() - start;
    if (status != 0 || got <= 0) return failed(argv[0] + " exit " + std::to_string(status));
    samples.push_back(ms(elapsed));
  }
  return stats_of(samples);
}

struct Document {
  std::string label;
  std::string path;
  bool from_corpus = false;
};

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

struct OpenRow {
  std::string doc;
  std::uint64_t pages = 0;
  Stats worker, floor;
  double target = 1.2;
};

struct Setup {
  std::string worker, floor, mutool, pdftoppm, generated, micro_csv;
  std::string no_tool_path;  // PATH for the built-in engine: an empty directory
  std::string tool_path;     // PATH for the tool engine: a directory holding only mutool
};

std::vector<Document> corpus_documents() {
  std::vector<Document> docs;
  const std::string dir = std::string(PDF_WORKER_SHARED_DIR) + "/corpus/pdf";
  std::ifstream list(dir + "/BENCH.txt");
  if (!list) {
    std::cerr << "bench: " << dir << "/BENCH.txt is absent; corpus documents skipped\n";
    return docs;
  }
  std::string line;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::string name = line.substr(0, line.find_first_of("\t "));
    docs.push_back({name, dir + "/" + name, true});
  }
  return docs;
}

Stats time_floor_open(const std::string& floor, const std::string& file, std::uint64_t& pages,
                      int runs);

std::vector<RenderRow> measure_renders(const Setup& setup, const std::vector<Document>& docs) {
  std::vector<RenderRow> rows;
  for (const auto& doc : docs) {
    WorkerSession builtin(setup.worker, setup.no_tool_path);
    WorkerSession tool(setup.worker, setup.tool_path);
    std::int64_t elapsed = 0;
    const auto opened = builtin.request(open_line(doc.path), elapsed);
    const auto tool_opened = tool.request(open_line(doc.path), elapsed);
    const bool builtin_engine =
        opened && field(*opened, "ok") == "true" && field(*opened, "engine") != "MuPDF";
    const bool tool_engine = tool_opened && field(*tool_opened, "engine") == "MuPDF";
    // The page count comes from MuPDF directly, so the other columns stand even when the
    // worker fails.
    std::uint64_t pages = 0;
    (void)time_floor_open(setup.floor, doc.path, pages, 1);
    std::vector<std::uint64_t> sample = {0};
    if (doc.label == "pages20k.pdf") sample = {10001};  // a rotated Letter page deep in the tree
    if (doc.from_corpus && pages / 2 > 0) sample.push_back(pages / 2);

    for (std::uint64_t page : sample) {
      for (double scale : kScales) {
        std::cerr << "bench: render " << doc.label << " page " << page << " at "
                  << scale_text(scale) << "\n";
        RenderRow row{doc.label, page, scale, "", "", {}, {}, {}, {}, {}};
        const auto floor = time_floor(setup.floor, doc.path, page, scale);
        row.floor = floor.stats;
        row.floor_size = floor.size;
        row.floor_transfer_ms = floor.transfer_ms;
        if (builtin_engine) {
          const auto b = time_worker_render(builtin, page, scale);
          row.builtin = b.stats;
          row.size = b.size;
          row.builtin_first_ms = b.first_ms;
        } else {
          row.builtin = failed(opened ? "open: " + field(*opened, "error") : "worker ended");
        }
        row.tool = tool_engine ? time_worker_render(tool, page, scale).stats
                               : failed("tool engine not chosen");
        const std::string dpi = std::to_string(dpi_for(scale));
        const std::string number = std::to_string(page + 1);
        row.mutool = time_tool_runs(
            {setup.mutool, "draw", "-q", "-F", "png", "-r", dpi, "-o", "-", doc.path, number},
            render_reps(scale));
        row.pdftoppm = time_tool_runs(
            {setup.pdftoppm, "-r", dpi, "-f", number, "-l", number, "-png", doc.path},
            pdftoppm_reps(scale));
        rows.push_back(row);
      }
    }
  }
  return rows;
}

// `runs` opens; the first is a warm-up and not counted.
Stats time_floor_open(const std::string& floor, const std::string& file, std::uint64_t& pages,
                      int runs) {
  auto child = spawn_child({floor, "open", file, std::to_string(runs)},
                           environment_with_path("/usr/bin:/bin"), false);
  if (!child) return failed("floor_render did not start");
  std::string out;
  std::vector<char> buf(4096);
  for (ssize_t n; (n = read(child->stdout_fd, buf.data(), buf.size())) > 0;)
    out.append(buf.data(), n);
  const int status = finish_child(*child);
  if (status != 0) return failed("floor_render exit " + std::to_string(status));
  std::istringstream lines(out);
  long long open_ns = 0;
  std::vector<double> samples;
  for (int i = 0; lines >> open_ns >> pages; ++i) {
    if (i > 0) samples.push_back(ms(open_ns));
  }
  return stats_of(samples);
}

std::vector<OpenRow> measure_opens(const Setup& setup, const std::vector<Document>& docs) {
  std::vector<OpenRow> rows;
  for (const auto& doc : docs) {
    std::cerr << "bench: open " << doc.label << "\n";
    OpenRow row;
    row.doc = doc.label;
    if (doc.label.rfind("pages20k", 0) == 0) row.target = 1.5;
    row.floor = time_floor_open(setup.floor, doc.path, row.pages, kOpenReps + 1);
    WorkerSession session(setup.worker, setup.no_tool_path);
    std::vector<double> samples;
    const std::string line = open_line(doc.path);
    for (int i = 0; i <= kOpenReps; ++i) {
      std::int64_t elapsed = 0;
      const auto reply = session.request(line, elapsed);
      if (!reply) {
        row.worker = failed("worker ended");
        break;
      }
      if (field(*reply, "ok") != "true") {
        row.worker = failed(field(*reply, "error"));
        break;
      }
      if (field(*reply, "engine") == "MuPDF") {
        row.worker = failed("tool engine chosen");
        break;
      }
      if (i > 0) samples.push_back(ms(elapsed));
    }
    if (row.worker.failure.empty()) row.worker = stats_of(samples);
    rows.push_back(row);
  }
  return rows;
}

struct MemoryRow {
  std::string doc;
  std::string size;
  std::uint64_t block_bytes = 0;
  std::optional<std::uint64_t> peak_kib;
  std::string failure;
};

// Peak resident memory of a fresh worker that opens `file` and renders page 0 at 4.0.
MemoryRow measure_memory(const Setup& setup, const std::string& label, const std::string& file) {
  MemoryRow row;
  row.doc = label;
  WorkerSession session(setup.worker, setup.no_tool_path);
  std::int64_t elapsed = 0;
  const auto opened = session.request(open_line(file), elapsed);
  const auto rendered = opened ? session.request(render_line(0, 4.0), elapsed) : std::nullopt;
  if (!rendered || field(*rendered, "ok") != "true") {
    row.failure = rendered ? field(*rendered, "error") : "worker ended";
    return row;
  }
  row.size = field(*rendered, "width") + "×" + field(*rendered, "height");
  row.block_bytes = field_number(*rendered, "byte_len");
  row.peak_kib = peak_resident_kib(session.pid());
  return row;
}

std::optional<double> worst(const std::vector<RenderRow>& rows, double scale, Stats RenderRow::*num,
                            Stats RenderRow::*den, bool all_scales) {
  std::optional<double> result;
  for (const auto& row : rows) {
    if (!all_scales && row.scale != scale) continue;
    if (const auto r = ratio(row.*num, row.*den)) result = std::max(result.value_or(*r), *r);
  }
  return result;
}

std::optional<double> median_ratio(const std::vector<RenderRow>& rows, double scale) {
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
  if (!value) return {std::move(target), "–", std::nullopt};
  return {std::move(target), what + " " + fixed(*value, 2) + "x", *value <= bound};
}

void print_report(const Setup& setup, const std::vector<RenderRow>& renders,
                  const std::vector<OpenRow>& opens, const std::vector<MemoryRow>& memory,
                  double total_seconds) {
  std::ostringstream out;
  out << "# pdf-worker benchmark\n\n"
      << "Times in ms: median (min–max). Runs per cell: 5 at scales 0.4, 1 and 2, 3 at 4 "
         "(floor and worker after one untimed warm-up); pdftoppm 3, and 2 at 4. Worker times run "
         "from writing the "
         "request line to reading the last pixel byte (host reads 1 MiB pieces). Floor = "
         "in-process MuPDF render (store and glyph cache emptied first) + pipe transfer of the "
         "same block. mutool draw and pdftoppm: one process per page, PNG to a pipe. \"built-in "
         "1st run\" is the worker's untimed first rendering of the cell: a built-in median far "
         "below it (and below the floor) means work was reused from an earlier rendering.\n\n";

  out << "## Rendering\n\n"
      << "| document | page | scale | pixels | floor | of which transfer | built-in | built-in "
         "1st run | tool | mutool draw | pdftoppm | built-in / floor | tool / mutool draw | "
         "pdftoppm / built-in |\n"
      << "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const auto& r : renders) {
    std::string size = r.size.empty() ? r.floor_size : r.size;
    if (!r.size.empty() && !r.floor_size.empty() && r.size != r.floor_size) {
      size += " (floor " + r.floor_size + ")";
    }
    out << "| " << r.doc << " | " << r.page << " | " << scale_text(r.scale) << " | " << size
        << " | " << stats_cell(r.floor) << " | "
        << (r.floor.ok() ? fixed(r.floor_transfer_ms, 2) : "–") << " | " << stats_cell(r.builtin)
        << " | " << (r.builtin.ok() ? fixed(r.builtin_first_ms, 1) : "–") << " | "
        << stats_cell(r.tool) << " | " << stats_cell(r.mutool) << " | " << stats_cell(r.pdftoppm)
        << " | " << ratio_cell(r.builtin, r.floor) << " | " << ratio_cell(r.tool, r.mutool) << " | "
        << ratio_cell(r.pdftoppm, r.builtin) << " |\n";
  }

  out << "\n## Open (built-in engine)\n\n"
      << "Worker: open request written to reply line read. Floor: read the file, load it, count "
         "pages, read every page's boxes and rotation. "
      << kOpenReps << " runs after a warm-up.\n\n"
      << "| document | pages | floor open | worker open | open / floor open | target |\n"
      << "|---|---|---|---|---|---|\n";
  for (const auto& r : opens) {
    const auto q = ratio(r.worker, r.floor);
    out << "| " << r.doc << " | " << r.pages << " | " << stats_cell(r.floor) << " | "
        << stats_cell(r.worker) << " | " << ratio_cell(r.worker, r.floor) << " | ≤ "
        << fixed(r.target, 1) << "x: " << (q ? (*q <= r.target ? "met" : "not met") : "–")
        << " |\n";
  }

  out << "\n## Peak memory (built-in engine, page 0 at scale 4)\n\n"
      << "| document | pixels | pixel block | worker VmHWM | VmHWM / pixel block |\n"
      << "|---|---|---|---|---|\n";
  for (const auto& m : memory) {
    if (!m.failure.empty() || !m.peak_kib || m.block_bytes == 0) {
      out << "| " << m.doc << " | – | – | n/a: " << (m.failure.empty() ? "no VmHWM" : m.failure)
          << " | – |\n";
      continue;
    }
    const double block_mib = static_cast<double>(m.block_bytes) / (1 << 20);
    const double peak_mib = static_cast<double>(*m.peak_kib) / 1024;
    out << "| " << m.doc << " | " << m.size << " | " << fixed(block_mib, 1) << " MiB | "
        << fixed(peak_mib, 1) << " MiB | " << fixed(peak_mib / block_mib, 2) << "x |\n";
  }

  const auto micro = read_micro_csv(setup.micro_csv);
  auto micro_at = [&](const std::string& name) -> const MicroResult* {
    const auto it = micro.find(name + "_median");
    if (it != micro.end()) return &it->second;
    const auto plain = micro.find(name);
    return plain != micro.end() ? &plain->second : nullptr;
  };
  out << "\n## Micro-benchmarks (Google Benchmark, median of 5 repetitions)\n\n"
      << "| benchmark | time per iteration | throughput |\n|---|---|---|\n";
  for (const auto& [name, r] : micro) {
    if (name.find("_mean") != std::string::npos || name.find("_stddev") != std::string::npos ||
        name.find("_cv") != std::string::npos) {
      continue;
    }
    std::string throughput = "–";
    if (r.bytes_per_second > 0) throughput = fixed(r.bytes_per_second / 1e9, 2) + " GB/s";
    if (r.items_per_second > 0) throughput = fixed(r.items_per_second / 1e6, 2) + " M/s";
    out << "| " << name << " | "
        << (r.error.empty() ? fixed(r.real_time_ns / 1e3, 2) + " µs" : "n/a: " + r.error) << " | "
        << throughput << " |\n";
  }

  std::vector<TargetRow> targets;
  for (double scale : kScales) {
    targets.push_back(upper_bound(
        "built-in ≤ 1.10x floor at scale " + scale_text(scale),
        worst(renders, scale, &RenderRow::builtin, &RenderRow::floor, false), 1.10, "worst"));
  }
  for (double scale : {2.0, 4.0}) {
    targets.push_back(upper_bound(
        "built-in ≤ 1.05x floor at scale " + scale_text(scale),
        worst(renders, scale, &RenderRow::builtin, &RenderRow::floor, false), 1.05, "worst"));
  }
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
      auto& slot = r.target > 1.2 ? worst_open_20k : worst_open;
      slot = std::max(slot.value_or(*q), *q);
    }
  }
  targets.push_back(upper_bound("built-in open ≤ 1.2x floor open", worst_open, 1.2, "worst"));
  targets.push_back(upper_bound("20,000-page open (plain and repaired) < 1.5x floor open",
                                worst_open_20k, 1.5, "worst"));
  const auto* spng = micro_at("BM_DecodePngWorker/real_time");
  const auto* libpng = micro_at("BM_DecodePngLibpng/real_time");
  if (spng && libpng && spng->error.empty() && libpng->error.empty() && libpng->real_time_ns > 0) {
    targets.push_back(upper_bound("libspng decode + conversion ≤ 0.8x libpng",
                                  spng->real_time_ns / libpng->real_time_ns, 0.8, "time ratio"));
  } else {
    targets.push_back({"libspng decode + conversion ≤ 0.8x libpng", "–", std::nullopt});
  }
  if (const auto* parse = micro_at("BM_ParseRenderLine"); parse && parse->items_per_second > 0) {
    targets.push_back({"parse_request ≥ 3 M render lines/s",
                       fixed(parse->items_per_second / 1e6, 2) + " M/s",
                       parse->items_per_second >= 3e6});
  } else {
    targets.push_back({"parse_request ≥ 3 M render lines/s", "–", std::nullopt});
  }
  const auto* copy = micro_at("BM_Memcpy/real_time");
  for (const char* form : {"BM_RgbaToBgraCopy/real_time", "BM_RgbaToBgraInPlace/real_time"}) {
    const auto* r = micro_at(form);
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
  out << "\n## Targets\n\n" << targets_table(targets);
  out << "\nWhole run of bench_host: " << fixed(total_seconds, 0) << " s.\n";
  std::cout << out.str();
}

}  // namespace
}  // namespace pdfworker::bench

int main(int argc, char** argv) {
  using namespace pdfworker::bench;
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: bench_host WORKER FLOOR_RENDER MUTOOL PDFTOPPM GENERATED_DIR MICRO_CSV\n");
    return 2;
  }
  // A worker that dies must show up as a failed cell, not end the benchmark.
  signal(SIGPIPE, SIG_IGN);
  const std::int64_t start = now_ns();
  Setup setup{argv[1], argv[2], argv[3], argv[4], argv[5], argv[6], "", ""};
  // The worker looks for the tool on PATH: give it an empty directory, or one holding only
  // a link to the tool.
  setup.no_tool_path = setup.generated + "/path-without-tool";
  setup.tool_path = setup.generated + "/path-with-tool";
  mkdir(setup.no_tool_path.c_str(), 0755);
  mkdir(setup.tool_path.c_str(), 0755);
  const std::string link = setup.tool_path + "/mutool";
  unlink(link.c_str());
  if (symlink(setup.mutool.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "bench_host: cannot link %s\n", link.c_str());
    return 1;
  }

  std::vector<Document> docs = corpus_documents();
  for (const char* name : {"text.pdf", "vector.pdf", "image.pdf", "pages20k.pdf"}) {
    docs.push_back({name, setup.generated + "/" + name, false});
  }
  std::vector<Document> open_docs = docs;
  open_docs.push_back({"pages20k-broken.pdf", setup.generated + "/pages20k-broken.pdf", false});

  const auto renders = measure_renders(setup, docs);
  const auto opens = measure_opens(setup, open_docs);
  std::vector<MemoryRow> memory;
  for (const char* name : {"text.pdf", "image.pdf"}) {
    memory.push_back(measure_memory(setup, name, setup.generated + "/" + name));
  }
  print_report(setup, renders, opens, memory, static_cast<double>(now_ns() - start) / 1e9);
  return 0;
}
