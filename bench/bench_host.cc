// Measures pdf-worker against its floor and against mutool and pdftoppm, and prints the
// results table (markdown) to standard output. Progress goes to standard error.
//
//   bench_host WORKER FLOOR_RENDER MUTOOL PDFTOPPM GENERATED_DIR MICRO_CSV
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_process.h"
#include "bench_report.h"
#include "worker_client/child_process.h"
#include "worker_client/protocol_lines.h"

namespace pdfworker::bench {
namespace {

// Timed runs per cell after one untimed warm-up run; fewer where a run is slow.
int render_reps(double scale) { return scale >= 4.0 ? 3 : 5; }
// pdftoppm gets no warm-up run, because time_tool_runs times every run. These counts are therefore
// all timed runs: 3 below scale 4, and 2 from scale 4 up.
int pdftoppm_reps(double scale) { return scale >= 4.0 ? 2 : 3; }
// This is the number of counted opens per document. time_floor_open and measure_opens each do one
// extra first run and discard it.
constexpr int kOpenReps = 5;

// Scale 1 is 72 dpi, so scale 0.4 gives 28.8, rounded to 29, and scale 4 gives 288. mutool and
// pdftoppm get this as -r so that they render at the cell's scale.
int dpi_for(double scale) { return static_cast<int>(std::lround(scale * 72)); }
// For example, 2,500,000 ns gives 2.5 ms.
double ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

// Why a reply gives no figures: the worker's error text, or the fault of a malformed line.
std::string failure_of(const client::Reply& reply) {
  return reply.well_formed() ? reply.error : "malformed reply: " + reply.problem;
}

std::string size_of(const client::Reply& reply) {
  // Uses the same "W×H" text as time_floor builds, so render_table can compare the worker and
  // floor sizes as plain strings.
  return std::to_string(reply.width) + "×" + std::to_string(reply.height);
}

// Every child writes its errors nowhere and its output into a 1 MiB pipe; only the worker reads
// requests, the others read nothing.
client::StartOptions child_options(std::vector<std::string> argv, const std::string& path_value,
                                   bool input_pipe) {
  // path_variable becomes the child's PATH. Whether mutool can be found on it decides the worker's
  // engine (see Setup and make_path_folders). The pipe is sized to one piece, the unit the host
  // reads in.
  return {.argv = std::move(argv),
          .path_variable = path_value,
          .input_pipe = input_pipe,
          .error_file = "/dev/null",
          .output_pipe_bytes = static_cast<int>(kPieceSize)};
}

// Runs a program to its end, handing its output to `sink`: its exit status (-1 for a signal),
// or nothing when it did not start.
std::optional<int> run_to_end(const std::vector<std::string>& argv, const client::PieceSink& sink) {
  // External tools get a fixed system PATH and no input pipe.
  client::ChildProcess child(child_options(argv, "/usr/bin:/bin", false));
  if (!child.started()) return std::nullopt;
  child.read_to_end(sink);
  const auto status = child.wait();
  // Gives the exit number only for a normal exit. A death by signal or a failed wait both give -1,
  // which callers treat as nonzero.
  return status && !status->by_signal ? status->number : -1;
}

// One running worker, driven request by request as a host drives it.
class WorkerSession {
 public:
  // The worker gets an input pipe because requests are written to it line by line.
  WorkerSession(const std::string& worker, const std::string& path_value)
      : child_(child_options({worker}, path_value, true)) {}
  // Shutdown order: send quit, close our write end so the worker sees end of input, close our read
  // end so no write of the worker waits on a reader, then reap it. A worker that never started is
  // left alone.
  ~WorkerSession() {
    if (child_.started()) {
      child_.send(client::kQuitRequest);
      child_.close_input();
      child_.close_output();
      child_.wait();
    }
  }
  // Each session owns one child, and its destructor quits and reaps that child exactly once, so
  // copies are not allowed.
  WorkerSession(const WorkerSession&) = delete;
  WorkerSession& operator=(const WorkerSession&) = delete;

  // measure_memory uses this to read the live worker's VmHWM before the destructor ends it.
  pid_t pid() const { return child_.pid(); }

  // Sends one request line and reads its reply line and, after a successful render, all of its
  // pixel bytes in 1 MiB pieces. Gives the reply and the elapsed time, or nothing when the
  // worker is gone.
  std::optional<client::Reply> request(const std::string& line, std::int64_t& elapsed_ns) {
    if (!child_.started()) return std::nullopt;
    // The clock starts before the write. elapsed therefore spans the request write, the worker's
    // work, the reply line and every pixel byte.
    const std::int64_t start = now_ns();
    if (!child_.send(line)) return std::nullopt;
    client::Reply reply;
    // Pixel bytes go to a sink that drops them, so only the reading costs time, not any storage.
    if (client::read_reply(child_, reply, [](const char*, std::size_t) {}) !=
        client::ReadStatus::kDone) {
      return std::nullopt;
    }
    // elapsed is set only on success. On failure the caller's variable keeps its earlier value.
    elapsed_ns = now_ns() - start;
    return reply;
  }

 private:
  client::ChildProcess child_;
};

std::string render_line(std::uint64_t page, double scale) {
  // The scale goes out in scale_text form, e.g. 1.0 as "1" and 0.4 as "0.4".
  return client::render_request(page, scale_text(scale));
}

// What one contender's timing of a cell returns. A failure sits in stats.failure with size left
// empty.
struct RenderResult {
  Stats stats;
  std::string size;        // "W×H"
  double first_ms = 0;     // worker: the untimed first run, which finds nothing cached
  double transfer_ms = 0;  // floor: median of the pipe transfer part
};

// Sends render_reps+1 identical requests on one session. Request 0 is the warm-up and is kept only
// as first_ms; the rest are samples. At scale 2 that is 6 requests and 5 samples. Any missing or
// failed reply fails the whole cell and drops the samples gathered so far.
RenderResult time_worker_render(WorkerSession& session, std::uint64_t page, double scale) {
  const std::string line = render_line(page, scale);
  std::vector<double> samples;
  RenderResult result;
  for (int i = 0; i <= render_reps(scale); ++i) {
    std::int64_t elapsed = 0;
    const auto reply = session.request(line, elapsed);
    if (!reply) return {failed("worker ended"), ""};
    if (!reply->ok) return {failed(failure_of(*reply)), ""};
    // Every successful reply overwrites the size, so the last run's size is the one kept.
    result.size = size_of(*reply);
    if (i == 0) result.first_ms = ms(elapsed);
    if (i > 0) samples.push_back(ms(elapsed));
  }
  result.stats = stats_of(samples);
  return result;
}

// Floor: in-process render plus the bare pipe transfer of the same pixel block.
RenderResult time_floor(const std::string& floor, const std::string& file, std::uint64_t page,
                        double scale) {
  std::string out;
  // The floor runs reps+1 renders in one process and prints one line per run: render ns, transfer
  // ns, width, height.
  const auto status = run_to_end({floor, "render", file, std::to_string(page), scale_text(scale),
                                  std::to_string(render_reps(scale) + 1)},
                                 client::append_to(out));
  if (!status) return {failed("floor_render did not start"), ""};
  std::istringstream lines(out);
  long long render_ns = 0, transfer_ns = 0;
  int w = 0, h = 0;
  std::vector<double> samples, transfers;
  RenderResult result;
  for (int i = 0; lines >> render_ns >> transfer_ns >> w >> h; ++i) {
    // The floor reports a failed pipe transfer as a negative transfer time.
    if (transfer_ns < 0) return {failed("pipe transfer failed"), ""};
    if (i > 0) samples.push_back(ms(render_ns + transfer_ns));
    if (i > 0) transfers.push_back(ms(transfer_ns));
    result.size = std::to_string(w) + "×" + std::to_string(h);
  }
  // The exit status is checked only after parsing. A nonzero exit discards whatever lines were
  // read.
  if (*status != 0) return {failed("floor_render exit " + std::to_string(*status)), ""};
  result.stats = stats_of(samples);
  // When only the warm-up line came back, stats hold "no runs" and transfer_ms stays 0.
  if (!transfers.empty()) result.transfer_ms = stats_of(transfers).median;
  return result;
}

// One process per page, output read in 1 MiB pieces and dropped. No warm-up run: the file is
// in the page cache already from the floor and worker runs of the same cell.
Stats time_tool_runs(const std::vector<std::string>& argv, int reps) {
  // Each run's time covers process start, reading all output and the wait, so tool startup is
  // counted. Output of zero bytes fails the cell even after exit 0.
  std::vector<double> samples;
  for (int i = 0; i < reps; ++i) {
    const std::int64_t start = now_ns();
    std::uint64_t got = 0;
    const auto status = run_to_end(argv, [&](const char*, std::size_t size) { got += size; });
    const std::int64_t elapsed = now_ns() - start;
    if (!status) return failed(argv[0] + " did not start");
    if (*status != 0 || got == 0) return failed(argv[0] + " exit " + std::to_string(*status));
    samples.push_back(ms(elapsed));
  }
  return stats_of(samples);
}

// label is both the table name and the key for special cases ("pages20k.pdf", the "pages20k"
// prefix). from_corpus decides whether a mid-document page is also sampled.
struct Document {
  std::string label;
  std::string path;
  bool from_corpus = false;
};

// The first six fields come in argv order. The two PATH fields are filled by make_path_folders.
struct Setup {
  std::string worker, floor, mutool, pdftoppm, generated, micro_csv;
  std::string no_tool_path;  // PATH for the built-in engine: an empty directory
  std::string tool_path;     // PATH for the tool engine: a directory holding only mutool
};

// Each BENCH.txt line that is not empty and does not start with '#' names a file: the text up to
// the first tab or space. The rest of the line is ignored, so "doc.pdf 12 pages" gives "doc.pdf",
// used as both label and file name.
std::vector<Document> corpus_documents() {
  std::vector<Document> docs;
  const std::string dir = std::string(PDF_WORKER_SHARED_DIR) + "/corpus/pdf";
  std::ifstream list(dir + "/BENCH.txt");
  // With no list, the corpus is simply empty. main notices this through from_corpus and says so in
  // the report.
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

// `runs` opens; the first is a warm-up and not counted.
Stats time_floor_open(const std::string& floor, const std::string& file, std::uint64_t& pages,
                      int runs) {
  // pages is overwritten by each output line, so the last line's count stays. With runs == 1 the
  // single line is the uncounted warm-up, so the Stats are "no runs" but pages is still set.
  std::string out;
  const auto status =
      run_to_end({floor, "open", file, std::to_string(runs)}, client::append_to(out));
  if (!status) return failed("floor_render did not start");
  // Unlike time_floor, the exit status is checked before any line is parsed.
  if (*status != 0) return failed("floor_render exit " + std::to_string(*status));
  std::istringstream lines(out);
  long long open_ns = 0;
  std::vector<double> samples;
  for (int i = 0; lines >> open_ns >> pages; ++i) {
    if (i > 0) samples.push_back(ms(open_ns));
  }
  return stats_of(samples);
}

// For each document, two fresh workers open the file: one whose PATH is empty and one whose PATH
// holds only mutool. The engine named in each open reply decides which columns that worker may
// fill. Both workers stay alive for all of the document's cells, so later cells may reuse earlier
// work, which the "1st run" column exposes.
std::vector<RenderRow> measure_renders(const Setup& setup, const std::vector<Document>& docs) {
  std::vector<RenderRow> rows;
  for (const auto& doc : docs) {
    WorkerSession builtin(setup.worker, setup.no_tool_path);
    WorkerSession tool(setup.worker, setup.tool_path);
    std::int64_t elapsed = 0;
    const auto opened = builtin.request(client::open_request(doc.path), elapsed);
    const auto tool_opened = tool.request(client::open_request(doc.path), elapsed);
    // The built-in column counts only when the empty-PATH worker did not fall back to the tool.
    // The tool column needs the other worker to have actually chosen "MuPDF".
    const bool builtin_engine = opened && opened->ok && opened->engine != "MuPDF";
    const bool tool_engine = tool_opened && tool_opened->ok && tool_opened->engine == "MuPDF";
    // The page count comes from MuPDF directly, so the other columns stand even when the
    // worker fails.
    std::uint64_t pages = 0;
    (void)time_floor_open(setup.floor, doc.path, pages, 1);
    // Page indexes start at 0. pages20k.pdf replaces page 0 with 10001. Corpus documents add the
    // middle page when there is one: 7 pages add page 3, and a 1-page document adds none.
    std::vector<std::uint64_t> sample = {0};
    if (doc.label == "pages20k.pdf") sample = {10001};  // a rotated Letter page deep in the tree
    if (doc.from_corpus && pages / 2 > 0) sample.push_back(pages / 2);

    for (std::uint64_t page : sample) {
      for (double scale : kScales) {
        std::cerr << "bench: render " << doc.label << " page " << page << " at "
                  << scale_text(scale) << "\n";
        // The fields are in RenderRow's declaration order: doc, page, scale, size, floor_size,
        // then the five Stats.
        RenderRow row{doc.label, page, scale, "", "", {}, {}, {}, {}, {}};
        // The floor runs first in each cell. This order is what lets the external tools skip a
        // warm-up, since the file is already cached.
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
          // The reason is the open reply's text when there was a reply, otherwise "worker ended".
          row.builtin = failed(opened ? "open: " + failure_of(*opened) : "worker ended");
        }
        row.tool = tool_engine ? time_worker_render(tool, page, scale).stats
                               : failed("tool engine not chosen");
        const std::string dpi = std::to_string(dpi_for(scale));
        // The external tools number pages from 1, so page 0 is "1".
        const std::string number = std::to_string(page + 1);
        // mutool renders the page as PNG to standard output ("-o -"), which run_to_end reads and
        // counts.
        row.mutool = time_tool_runs(
            {setup.mutool, "draw", "-q", "-F", "png", "-r", dpi, "-o", "-", doc.path, number},
            render_reps(scale));
        // With no output root given, pdftoppm writes the PNG to standard output, where it is
        // counted the same way.
        row.pdftoppm = time_tool_runs(
            {setup.pdftoppm, "-r", dpi, "-f", number, "-l", number, "-png", doc.path},
            pdftoppm_reps(scale));
        rows.push_back(row);
      }
    }
  }
  return rows;
}

// Each document gets one worker with the empty PATH. That worker does the warm-up open and then
// kOpenReps more opens of the same file. The first missing reply, error, or choice of the tool
// engine stops the loop and fails the worker cell.
std::vector<OpenRow> measure_opens(const Setup& setup, const std::vector<Document>& docs) {
  std::vector<OpenRow> rows;
  for (const auto& doc : docs) {
    std::cerr << "bench: open " << doc.label << "\n";
    OpenRow row;
    row.doc = doc.label;
    // A prefix test, so both "pages20k.pdf" and "pages20k-broken.pdf" get the looser 1.5 bound.
    // Every other document keeps the default of 1.2.
    if (doc.label.rfind("pages20k", 0) == 0) row.target = 1.5;
    row.floor = time_floor_open(setup.floor, doc.path, row.pages, kOpenReps + 1);
    WorkerSession session(setup.worker, setup.no_tool_path);
    std::vector<double> samples;
    const std::string line = client::open_request(doc.path);
    for (int i = 0; i <= kOpenReps; ++i) {
      std::int64_t elapsed = 0;
      const auto reply = session.request(line, elapsed);
      if (!reply) {
        row.worker = failed("worker ended");
        break;
      }
      if (!reply->ok) {
        row.worker = failed(failure_of(*reply));
        break;
      }
      if (reply->engine == "MuPDF") {
        row.worker = failed("tool engine chosen");
        break;
      }
      if (i > 0) samples.push_back(ms(elapsed));
    }
    // Stats are built only when no break set a failure; a default Stats has an empty failure.
    if (row.worker.failure.empty()) row.worker = stats_of(samples);
    rows.push_back(row);
  }
  return rows;
}

// peak_kib stays empty when VmHWM could not be read. failure holds the worker's reason when the
// open or render failed.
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
  const auto opened = session.request(client::open_request(file), elapsed);
  const auto rendered = opened ? session.request(render_line(0, 4.0), elapsed) : std::nullopt;
  if (!rendered || !rendered->ok) {
    row.failure = rendered ? failure_of(*rendered) : "worker ended";
    return row;
  }
  row.size = size_of(*rendered);
  // byte_len is the size of the pixel block that the reply announced.
  row.block_bytes = rendered->byte_len;
  // The session is still alive here. Its destructor, which quits the worker, runs only after this
  // read.
  row.peak_kib = client::process_status_kib(session.pid(), "VmHWM:");
  return row;
}

// The run counts in this text are written out by hand. They must change along with render_reps,
// pdftoppm_reps and kOpenReps.
std::string report_header() {
  return "# pdf-worker benchmark\n\n"
         "Times in ms: median (min–max). Runs per cell: 5 at scales 0.4, 1 and 2, 3 at 4 "
         "(floor and worker after one untimed warm-up); pdftoppm 3, and 2 at 4. Worker times run "
         "from writing the "
         "request line to reading the last pixel byte (host reads 1 MiB pieces). Floor = "
         "in-process MuPDF render (store and glyph cache emptied first) + pipe transfer of the "
         "same block. mutool draw and pdftoppm: one process per page, PNG to a pipe. \"built-in "
         "1st run\" is the worker's untimed first rendering of the cell: a built-in median far "
         "below it (and below the floor) means work was reused from an earlier rendering.\n\n";
}

// The pixel column shows the worker's size, or the floor's when the worker has none. When both are
// known and differ, the floor's is added, e.g. "612×792 (floor 612×791)". The last ratio is
// pdftoppm over built-in, so a larger value means the worker is faster.
std::string render_table(const std::vector<RenderRow>& renders) {
  std::ostringstream out;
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
  return out.str();
}

std::string open_table(const std::vector<OpenRow>& opens) {
  std::ostringstream out;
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
  return out.str();
}

// Rows with a failure, no VmHWM, or a zero-byte block print n/a; the zero check keeps the ratio
// from dividing by zero. For example, an 80 MiB block with a 200 MiB peak prints "2.50x".
std::string memory_table(const std::vector<MemoryRow>& memory) {
  std::ostringstream out;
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
  return out.str();
}

// Rows for mean, stddev and cv aggregates are skipped, leaving median and plain rows. When both
// throughputs are positive, items per second replaces bytes per second because it is assigned
// last.
std::string micro_table(const std::map<std::string, MicroResult>& micro) {
  std::ostringstream out;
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
  return out.str();
}

std::string targets_section(const std::vector<RenderRow>& renders,
                            const std::vector<OpenRow>& opens,
                            const std::map<std::string, MicroResult>& micro) {
  return "\n## Targets\n\n" + targets_table(target_rows(renders, opens, micro));
}

// Makes the two PATH folders the worker is started with: an empty one, and one holding only a
// link to the tool. False when the link cannot be made.
bool make_path_folders(Setup& setup) {
  // mkdir results are ignored, so folders left by an earlier run are reused. The old link is
  // removed first because symlink fails when the name already exists.
  setup.no_tool_path = setup.generated + "/path-without-tool";
  setup.tool_path = setup.generated + "/path-with-tool";
  mkdir(setup.no_tool_path.c_str(), 0755);
  mkdir(setup.tool_path.c_str(), 0755);
  const std::string link = setup.tool_path + "/mutool";
  unlink(link.c_str());
  if (symlink(setup.mutool.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "bench_host: cannot link %s\n", link.c_str());
    return false;
  }
  return true;
}

}  // namespace
}  // namespace pdfworker::bench

// Exits with 2 on wrong usage and 1 when the mutool link cannot be made. Otherwise it measures
// renders, opens and memory in that order, and prints only after all of them.
int main(int argc, char** argv) {
  using namespace pdfworker::bench;
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: bench_host WORKER FLOOR_RENDER MUTOOL PDFTOPPM GENERATED_DIR MICRO_CSV\n");
    return 2;
  }
  const std::int64_t start = now_ns();
  Setup setup{argv[1], argv[2], argv[3], argv[4], argv[5], argv[6], "", ""};
  if (!make_path_folders(setup)) return 1;

  std::vector<Document> docs = corpus_documents();
  // The generated documents follow the corpus ones and are looked up in GENERATED_DIR by fixed
  // names.
  for (const char* name : {"text.pdf", "vector.pdf", "image.pdf", "blend.pdf", "pages20k.pdf"}) {
    docs.push_back({name, setup.generated + "/" + name, false});
  }
  std::vector<Document> open_docs = docs;
  // The repaired 20,000-page file is measured only for opening, not for rendering.
  open_docs.push_back({"pages20k-broken.pdf", setup.generated + "/pages20k-broken.pdf", false});

  const auto renders = measure_renders(setup, docs);
  const auto opens = measure_opens(setup, open_docs);
  std::vector<MemoryRow> memory;
  for (const char* name : {"text.pdf", "image.pdf"}) {
    memory.push_back(measure_memory(setup, name, setup.generated + "/" + name));
  }
  // The total time is taken before the CSV is read and the tables are printed, so it covers only
  // the measuring.
  const double total_seconds = static_cast<double>(now_ns() - start) / 1e9;
  const auto micro = read_micro_csv(setup.micro_csv);

  std::cout << report_header();
  if (std::none_of(docs.begin(), docs.end(), [](const Document& d) { return d.from_corpus; })) {
    // Without the corpus the tables are much shorter; say so where the figures are read.
    std::cout << "\nThe corpus's BENCH.txt was not found: only the generated documents were "
                 "measured ("
              << renders.size() << " render cells).\n";
  }
  std::cout << render_table(renders) << open_table(opens) << memory_table(memory)
            << micro_table(micro) << targets_section(renders, opens, micro)
            << "\nWhole run of bench_host: " << fixed(total_seconds, 0) << " s.\n";
  return 0;
}
