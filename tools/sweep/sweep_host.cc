// Drives the worker over every PDF of a folder as a host would: open, then render each page (at
// most the first 50) at scales 0.4 and 1.0. A reply that does not come within the time limit is
// a hang and a worker above the memory limit is killed; both are recorded and the sweep goes on.
// Writes a markdown summary, comparing page counts with the reference tools' in MANIFEST.tsv.
//   pdf-worker-sweep <worker> <corpus folder> <output folder>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "worker_client/child_process.h"
#include "worker_client/protocol_lines.h"

namespace {

namespace client = pdfworker::client;
namespace fs = std::filesystem;
using client::Clock;

// Pages in requests count from 0, so pages 0 to 49 are rendered at most, two renders each.
constexpr std::uint64_t kMaxPages = 50;
// Kept as text so the request carries exactly these digits, with no floating-point formatting.
constexpr std::string_view kScales[] = {"0.4", "1"};  // as the requests write them
// Each reply gets its own deadline, counted from when reading it starts, because `reply_limits` is
// called per read.
constexpr auto kReplyTimeout = std::chrono::seconds(60);
// 4 << 30 bytes is 4 GiB; the summary prints it shifted back down as 4.
constexpr std::uint64_t kMemoryLimitBytes = std::uint64_t{4} << 30;
// The first three incidents of a file each restart the worker; the fourth gives up on the rest of
// that file.
constexpr int kMaxRestartsPerFile = 3;

// kNone means a reply arrived; every other value is an incident that ends the current worker.
enum class Event { kNone, kHang, kMemory, kDied, kMalformed };

const char* event_name(Event event) {
  switch (event) {
    case Event::kNone:
      return "ok";
    case Event::kHang:
      return "hang";
    case Event::kMemory:
      return "memory";
    case Event::kDied:
      return "crash";
    case Event::kMalformed:
      return "malformed";
  }
  return "?";
}

// Output that ends before a whole reply means the worker went away, so kEnd counts as a crash. The
// final return covers a value outside the enumerators.
Event event_of(client::ReadStatus status) {
  switch (status) {
    case client::ReadStatus::kDone:
      return Event::kNone;
    case client::ReadStatus::kEnd:
      return Event::kDied;
    case client::ReadStatus::kTimeout:
      return Event::kHang;
    case client::ReadStatus::kMemory:
      return Event::kMemory;
  }
  return Event::kDied;
}

// One worker process with pipes; stderr goes to a log file (sanitizer reports land there).
class Worker {
 public:
  // The worker gets no arguments beyond its path and sees `path_variable` as its PATH. Its stderr
  // is appended to `log`, so restarts within one file share one log.
  Worker(const std::string& binary, const std::string& path_variable, const std::string& log)
      : child_({.argv = {binary}, .path_variable = path_variable, .error_file = log}) {}

  bool started() const { return child_.started(); }
  bool send(const std::string& line) { return child_.send(line); }

  // Reads one reply and its pixels; `opaque` turns false when an alpha byte is not 255. A
  // reply line that is not well formed is kMalformed.
  Event read_reply(client::Reply& reply, bool& opaque) {
    opaque = true;
    std::uint64_t offset = 0;  // of the piece's first byte within the pixels
    const Event event = event_of(client::read_reply(
        child_, reply,
        [&](const char* data, std::size_t size) {
          // Alpha is the fourth byte of each pixel, at absolute offsets 3, 7, 11 and so on. For a
          // piece starting at offset 6, the index is (3 - 2) % 4 = 1, which is absolute byte 7.
          for (std::size_t i = (3 - offset % 4) % 4; i < size; i += 4) {
            if (static_cast<unsigned char>(data[i]) != 0xFF) opaque = false;
          }
          offset += size;
        },
        reply_limits()));
    // Only a reply that actually arrived is checked for form; timeouts, memory kills and ends pass
    // through unchanged.
    return event == Event::kNone && !reply.well_formed() ? Event::kMalformed : event;
  }

  // Closes its input and waits up to 30 s; the exit text ("exit 0", "signal 11", "no exit").
  std::string finish(bool* clean_end) {
    child_.close_input();
    // One deadline covers both draining the output and waiting for the exit, so finishing takes
    // about 30 s at most.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::string rest;
    // With no memory limit (0), this only collects whatever the worker still writes after its
    // input closed; any byte there makes the end unclean.
    child_.read_to_end(client::append_to(rest), {deadline, 0});
    const auto status = child_.wait_until(deadline);
    *clean_end = status && !status->by_signal && status->number == 0 && rest.empty();
    return status ? status->text() : "no exit";
  }

  // Kills and reaps; the exit text of a worker that had already ended.
  std::string stop() {
    const auto status = child_.stop();
    return status ? status->text() : "";
  }

 private:
  static client::ReadLimits reply_limits() {
    // A fresh deadline each time, so a slow earlier reply does not shorten the next one.
    return {Clock::now() + kReplyTimeout, kMemoryLimitBytes};
  }

  client::ChildProcess child_;
};

struct FileResult {
  std::string file;
  bool opened = false;
  std::string open_text;  // engine, or the error
  std::uint64_t pages = 0;
  std::uint64_t rendered = 0;
  // Replies that came in time but reported an error; the first such error text is kept in
  // `first_failure`.
  std::uint64_t failed = 0;
  std::uint64_t not_opaque = 0;  // renders with an alpha byte below 255 (drawn on opaque white)
  std::string first_failure;
  double seconds = 0;
  std::vector<std::string> events;  // "hang page 3 scale 1", ...
  bool crashed = false, hung = false, memory = false, malformed = false;
  bool alive = false;  // ended with status 0 on end of input
  std::string mutool_pages, pdfinfo_pages;
  std::string password;  // the reference tools opened the file with it ("-": none)
};

// For example, "a|b\n" becomes "a b ". Text longer than `n` bytes is cut to `n` and marked with an
// ellipsis.
std::string short_text(std::string s, std::size_t n = 70) {
  // One table cell: no column bar, no line end or other control character.
  for (char& c : s) {
    if (c == '|' || static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return s.size() > n ? s.substr(0, n) + "…" : s;
}

// Keeps the last line with "SUMMARY:" or "ERROR:", so a later report replaces an earlier one.
std::string last_sanitizer_line(const std::string& log) {
  std::ifstream in(log);
  std::string line, found;
  while (std::getline(in, line)) {
    if (line.find("SUMMARY:") != std::string::npos || line.find("ERROR:") != std::string::npos) {
      found = line;
    }
  }
  return found;
}

// Opens the file in a fresh worker; false when the session could not get that far.
bool open_document(Worker& worker, const std::string& path, FileResult& r, bool first) {
  // A failed send returns false without recording an event.
  if (!worker.send(client::open_request(path))) return false;
  client::Reply reply;
  bool opaque = true;
  Event e = worker.read_reply(reply, opaque);
  // An open must be answered with an open reply; a render reply is treated as malformed.
  if (e == Event::kNone && reply.is_render) {
    reply.problem = "a render reply";
    e = Event::kMalformed;
  }
  if (e == Event::kMalformed) {
    r.malformed = true;
    r.events.push_back("malformed open reply: " + reply.problem);
    return false;
  }
  if (e != Event::kNone) {
    r.events.push_back(std::string(event_name(e)) + " at open");
    (e == Event::kHang ? r.hung : e == Event::kMemory ? r.memory : r.crashed) = true;
    return false;
  }
  // Only the first open fills these fields, so reopening after a restart keeps the original
  // result.
  if (first) {
    r.opened = reply.ok;
    r.pages = reply.pages;
    r.open_text = reply.ok ? reply.engine : reply.error;
  }
  return reply.ok;
}

FileResult sweep_file(const std::string& worker_binary, const std::string& path_variable,
                      const fs::path& pdf, const fs::path& logs) {
  FileResult r;
  r.file = pdf.filename().string();
  std::string log = (logs / (r.file + ".stderr")).string();
  // The child appends to the log, so a log left by an earlier run is removed to keep only this
  // run's reports.
  fs::remove(log);
  auto start = Clock::now();

  std::vector<std::pair<std::uint64_t, std::string_view>> renders;
  auto worker = std::make_unique<Worker>(worker_binary, path_variable, log);
  // If the worker did not start or the first open failed, `renders` stays empty and only the
  // end-of-input check below runs.
  bool ready = worker->started() && open_document(*worker, pdf.string(), r, true);
  if (ready) {
    for (std::uint64_t page = 0; page < std::min(r.pages, kMaxPages); ++page) {
      for (std::string_view scale : kScales) renders.emplace_back(page, scale);
    }
  }
  int restarts = 0;
  for (std::size_t i = 0; i < renders.size(); ++i) {
    auto [page, scale] = renders[i];
    client::Reply reply;
    bool opaque = true;
    // A send that fails means the worker's input is gone, which is treated like a crash.
    Event e = worker->send(client::render_request(page, scale)) ? worker->read_reply(reply, opaque)
                                                                : Event::kDied;
    if (e == Event::kNone && !reply.is_render) {
      reply.problem = "an open reply";
      e = Event::kMalformed;
    }
    if (e == Event::kMalformed) {
      r.events.push_back("malformed reply at page " + std::to_string(page) + ": " + reply.problem);
    } else if (e == Event::kNone && !opaque) {
      ++r.not_opaque;
      r.events.push_back("pixels that are not opaque at page " + std::to_string(page) + " scale " +
                         std::string(scale));
    }
    // A reply that came keeps the same worker for the next render, whatever `ok` says.
    if (e == Event::kNone) {
      if (reply.ok) {
        ++r.rendered;
      } else {
        ++r.failed;
        if (r.first_failure.empty()) r.first_failure = reply.error;
      }
      continue;
    }
    std::ostringstream what;
    what << event_name(e) << " at page " << page << " scale " << scale;
    // Empty when the worker had to be killed; otherwise the status it had already ended with.
    std::string exit_text = worker->stop();
    if (!exit_text.empty()) what << " (" << exit_text << ")";
    r.events.push_back(what.str());
    if (e == Event::kHang) r.hung = true;
    if (e == Event::kMemory) r.memory = true;
    if (e == Event::kDied) r.crashed = true;
    if (e == Event::kMalformed) r.malformed = true;
    // restarts reaches 4 on the fourth incident, which is the first time it exceeds the limit. The
    // render that failed is not retried after a restart; the loop moves on to the next one.
    if (++restarts > kMaxRestartsPerFile) {
      r.events.push_back("gave up after " + std::to_string(kMaxRestartsPerFile) + " restarts");
      worker.reset();
      break;
    }
    worker = std::make_unique<Worker>(worker_binary, path_variable, log);
    // The reopen passes `first` as false so the stored open result stays. If the worker cannot be
    // restarted or reopened, the file's sweep ends and no finish is attempted.
    if (!worker->started() || !open_document(*worker, pdf.string(), r, false)) {
      worker.reset();
      break;
    }
  }
  if (worker) {
    // Alive and well: at the end of its input the worker exits with 0 and writes nothing more.
    bool clean = false;
    std::string exit_text = worker->finish(&clean);
    r.alive = clean;
    if (!r.alive) {
      r.events.push_back("end of input: " + exit_text);
      // A signal or exit 1 counts as a crash; any other unclean end, such as "no exit", only marks
      // the worker as not alive.
      if (exit_text.rfind("signal", 0) == 0 || exit_text == "exit 1") r.crashed = true;
    }
  }
  if (r.crashed) {
    // Sanitizer lines are looked for only when a crash was seen, and the whole shared log is
    // searched.
    std::string sanitizer = last_sanitizer_line(log);
    if (!sanitizer.empty()) r.events.push_back(sanitizer);
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return r;
}

// file -> the reference tools' page counts and the password they were given, from the
// manifest's header-named columns.
struct ManifestRow {
  std::string mutool_pages, pdfinfo_pages, password;
};

// Maps each file to its row. A missing or empty manifest gives an empty map, and every file then
// shows "?".
std::map<std::string, ManifestRow> read_manifest(const fs::path& path) {
  std::map<std::string, ManifestRow> pages;
  std::ifstream in(path);
  std::string line;
  auto split = [](const std::string& s) {
    std::vector<std::string> fields;
    std::stringstream ss(s);
    std::string f;
    while (std::getline(ss, f, '\t')) fields.push_back(f);
    return fields;
  };
  if (!std::getline(in, line)) return pages;
  std::vector<std::string> header = split(line);
  // Returns the column's position, or header.size() when the name is absent; in that case every
  // row fails the length check and is skipped.
  auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  std::size_t file = column("file"), mutool = column("mutool_pages"),
              pdfinfo = column("pdfinfo_pages"), password = column("password");
  while (std::getline(in, line)) {
    std::vector<std::string> f = split(line);
    if (f.size() <= std::max({file, mutool, pdfinfo, password})) continue;
    // If a file appears on several rows, the later row wins.
    pages[f[file]] = {f[mutool], f[pdfinfo], f[password]};
  }
  return pages;
}

std::string disagreement(const FileResult& r) {
  auto differs = [&](const std::string& reference) {
    // "fail" or an empty value means the tool could not open the file, so only a successful open
    // by the worker disagrees.
    if (reference == "fail" || reference.empty()) return r.opened;
    // For example, mutool "12" agrees only if the worker opened the file and found 12 pages. A "?"
    // for a file missing from the manifest never equals a count, so such files are always listed.
    return !r.opened || reference != std::to_string(r.pages);
  };
  if (!differs(r.mutool_pages) && !differs(r.pdfinfo_pages)) return "";
  std::string ours =
      r.opened ? std::to_string(r.pages) : "open failed (" + short_text(r.open_text, 60) + ")";
  std::string text =
      "worker " + ours + ", mutool " + r.mutool_pages + ", pdfinfo " + r.pdfinfo_pages;
  // "-" or an empty field means the tools were given no password.
  if (!r.password.empty() && r.password != "-") text += " (the tools were given the user password)";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pdf-worker-sweep <worker> <corpus folder> <output folder>\n");
    return 2;
  }
  const std::string worker = argv[1];
  const fs::path corpus = argv[2], out = argv[3];
  fs::create_directories(out / "logs");
  // This empty folder becomes the worker's PATH, so no external tool can be found.
  fs::create_directories(out / "empty-path");  // a PATH with no tool on it
  const std::string path_variable = fs::absolute(out / "empty-path").string();

  std::vector<fs::path> pdfs;
  // Only the top level of the folder is read, and only names ending exactly in ".pdf".
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (entry.is_regular_file() && entry.path().extension() == ".pdf") pdfs.push_back(entry.path());
  }
  // Sorting gives the progress lines and tables a stable order from run to run.
  std::sort(pdfs.begin(), pdfs.end());
  auto manifest = read_manifest(corpus / "MANIFEST.tsv");

  std::vector<FileResult> results;
  for (const fs::path& pdf : pdfs) {
    FileResult r = sweep_file(worker, path_variable, fs::absolute(pdf), out / "logs");
    auto found = manifest.find(r.file);
    if (found != manifest.end()) {
      r.mutool_pages = found->second.mutool_pages;
      r.pdfinfo_pages = found->second.pdfinfo_pages;
      r.password = found->second.password;
    } else {
      r.mutool_pages = r.pdfinfo_pages = "?";
    }
    // One progress line per file on stderr, with its first event if it had any.
    std::fprintf(stderr, "%-50s %-6s pages %-4llu rendered %-4llu %.1fs%s\n", r.file.c_str(),
                 r.opened ? "open" : "failed", static_cast<unsigned long long>(r.pages),
                 static_cast<unsigned long long>(r.rendered), r.seconds,
                 r.events.empty() ? "" : (" " + r.events.front()).c_str());
    results.push_back(std::move(r));
  }

  std::uint64_t opened = 0, rendered = 0, failed = 0, crashes = 0, hangs = 0, memory = 0,
                malformed = 0, not_alive = 0, not_opaque = 0;
  double seconds = 0;
  std::vector<std::string> disagreements, incidents;
  for (const FileResult& r : results) {
    // The bools add as 0 or 1, so these totals count files; `rendered`, `failed` and `not_opaque`
    // count renders.
    opened += r.opened;
    rendered += r.rendered;
    failed += r.failed;
    crashes += r.crashed;
    hangs += r.hung;
    memory += r.memory;
    malformed += r.malformed;
    not_alive += !r.alive;
    not_opaque += r.not_opaque;
    seconds += r.seconds;
    std::string d = disagreement(r);
    if (!d.empty()) disagreements.push_back("- `" + r.file + "`: " + d);
    for (const std::string& e : r.events) incidents.push_back("- `" + r.file + "`: " + e);
  }

  std::ostringstream md;
  md << "# Corpus sweep\n\n"
     << "Worker: `" << worker << "` (built-in engine, no tool on PATH); pages 1-" << kMaxPages
     << " at scales 0.4 and 1.0; " << kReplyTimeout.count() << " s per reply, "
     << (kMemoryLimitBytes >> 30) << " GiB resident limit.\n\n"
     << "| files | opened | renders ok | renders failed | crashes | hangs | memory | malformed "
        "| not ending cleanly | renders not opaque | page-count disagreements | time (s) |\n"
     << "|---|---|---|---|---|---|---|---|---|---|---|---|\n"
     << "| " << results.size() << " | " << opened << " | " << rendered << " | " << failed << " | "
     << crashes << " | " << hangs << " | " << memory << " | " << malformed << " | " << not_alive
     << " | " << not_opaque << " | " << disagreements.size() << " | " << static_cast<long>(seconds)
     << " |\n\n## Crashes, hangs, memory kills, malformed replies, pixels that are not opaque\n\n";
  if (incidents.empty()) md << "None.\n";
  for (const auto& i : incidents) md << i << "\n";
  md << "\n## Page counts that differ from mutool or pdfinfo\n\n";
  if (disagreements.empty()) md << "None.\n";
  for (const auto& d : disagreements) md << d << "\n";
  md << "\n## Files\n\n| file | open | pages | mutool | pdfinfo | renders ok | failed | first "
        "failure | time (s) | state |\n|---|---|---|---|---|---|---|---|---|---|\n";
  for (const FileResult& r : results) {
    char time[32];
    std::snprintf(time, sizeof time, "%.2f", r.seconds);
    // When a file has several incidents, the state shows the first of crash, hang, memory and
    // malformed.
    std::string state = r.crashed     ? "crash"
                        : r.hung      ? "hang"
                        : r.memory    ? "memory"
                        : r.malformed ? "malformed"
                        : r.alive     ? "ok"
                                      : "did not end cleanly";
    md << "| " << r.file << " | " << short_text(r.open_text) << " | " << r.pages << " | "
       << r.mutool_pages << " | " << r.pdfinfo_pages << " | " << r.rendered << " | " << r.failed
       << " | " << short_text(r.first_failure) << " | " << time << " | " << state << " |\n";
  }
  // The summary is written to the output folder and printed to stdout.
  std::ofstream(out / "summary.md") << md.str();
  std::cout << md.str();
  return 0;
}
