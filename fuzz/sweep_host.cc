// Drives the worker over every PDF of a folder as a host would: open, then render each page (at
// most the first 50) at scales 0.4 and 1.0. A reply that does not come within the time limit is
// a hang and a worker above the memory limit is killed; both are recorded and the sweep goes on.
// Writes a markdown summary, comparing page counts with the reference tools' in MANIFEST.tsv.
//   pdf-worker-sweep <worker> <corpus folder> <output folder>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "reply_check.h"

// The parent's environment, copied into each worker with its PATH entry replaced.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Cap on pages rendered per file; page numbers in render requests are 0-based, so at most pages 0
// to 49 are asked for.
constexpr std::uint64_t kMaxPages = 50;
// Each page is rendered once per scale, so a file of 3 pages gives 6 render requests and one of 50
// or more pages gives 100.
constexpr float kScales[] = {0.4f, 1.0f};
// Applies per reply: each read_line call gets its own 60 s, and read_pixels gets one 60 s deadline
// for the whole pixel body.
constexpr auto kReplyTimeout = std::chrono::seconds(60);
// 4 << 30 bytes, that is 4 GiB, compared against the worker's resident set size.
constexpr std::uint64_t kMemoryLimitBytes = std::uint64_t{4} << 30;
// The check is ++restarts > 3, so the fourth incident on a file ends its sweep and at most three
// replacement workers are started.
constexpr int kMaxRestartsPerFile = 3;

// kNone is success; every other value ends the current worker in sweep_file and is recorded as an
// incident.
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
  // Reached only for a value outside the enumerators.
  return "?";
}

// Reads the VmRSS line from the Linux /proc status file, which is given in kB, and multiplies by
// 1024. It returns 0 when the file cannot be read or has no VmRSS line, so an exited process never
// counts as over the memory limit.
std::uint64_t resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      std::uint64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    // Skips the rest of the line (up to 1 MiB), so the next token read is the following line's
    // key.
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

// One worker process with pipes; stderr goes to a log file (sanitizer reports land there).
class Worker {
 public:
  // Both pipes are made with O_CLOEXEC so no worker inherits another's ends; the dup2 actions give
  // the child plain copies on 0, 1 and 2. On a pipe failure the constructor returns with pid_
  // still -1, so started() is false.
  Worker(const std::string& binary, const std::string& path_variable, const std::string& log) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    // Opened for appending, so a worker restarted for the same file adds to the same log, which
    // sweep_file removes once before the first worker. If the open fails, the child keeps the
    // host's standard error.
    int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
    // Every variable but PATH is passed on, then PATH is set to path_variable, which main points
    // at an empty directory.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
    }
    env.push_back("PATH=" + path_variable);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // A mutable copy, because posix_spawn takes argv as non-const char pointers. The binary path
    // is used as given, not searched on PATH.
    std::string program = binary;
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The host closes the child's ends so that its read on out_ sees end of file once the worker
    // exits, and the worker sees end of input once in_ is closed.
    close(in[0]);
    close(out[1]);
    if (err >= 0) close(err);
    in_ = in[1];
    out_ = out[0];
  }
  ~Worker() { stop(); }

  bool started() const { return pid_ > 0; }

  // Appends the newline and writes until every byte is sent, retrying on EINTR. With SIGPIPE
  // ignored, a write to a worker that has gone fails, and send returns false.
  bool send(const std::string& line) {
    std::string bytes = line + "\n";
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(in_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads until `want` bytes are buffered, or a line when `want` is 0.
  Event fill(std::size_t want, Clock::time_point deadline) {
    char chunk[1 << 16];
    // Zero `want` means wait for a newline; otherwise wait until at least `want` bytes are
    // buffered.
    while (want == 0 ? buffer_.find('\n') == std::string::npos : buffer_.size() < want) {
      // Deadline and memory are checked before each poll of at most 100 ms, so a hang or an
      // oversized worker is noticed within about that interval.
      if (Clock::now() > deadline) return Event::kHang;
      if (resident_bytes(pid_) > kMemoryLimitBytes) return Event::kMemory;
      pollfd p{out_, POLLIN, 0};
      // A timeout or a failed poll (EINTR included) loops back to the deadline and memory checks.
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      // End of file means the worker closed its standard output, which happens when it exits or
      // dies.
      if (n <= 0) return Event::kDied;
      // A read can bring in more than was asked for, for instance pixel bytes right after a reply
      // line; they stay in buffer_ for the next call.
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return Event::kNone;
  }

  Event read_line(std::string& line) {
    // A fresh 60 s deadline for every line.
    Event e = fill(0, Clock::now() + kReplyTimeout);
    if (e != Event::kNone) return e;
    std::size_t nl = buffer_.find('\n');
    // Only the newline is removed; a carriage return before it would stay in `line`.
    line = buffer_.substr(0, nl);
    buffer_.erase(0, nl + 1);
    return Event::kNone;
  }

  // Reads `count` pixel bytes; `opaque` turns false when an alpha byte is not 255.
  Event read_pixels(std::uint64_t count, bool& opaque) {
    // One deadline for the whole body, so a large render must arrive in full within 60 s.
    auto deadline = Clock::now() + kReplyTimeout;
    opaque = true;
    while (count > 0) {
      // Steps are multiples of 4, so each starts at a pixel.
      std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, 1 << 20));
      Event e = fill(step, deadline);
      if (e != Event::kNone) return e;
      // Checks every fourth byte starting at index 3, the alpha byte of each 4-byte pixel.
      for (std::size_t i = 3; i < step; i += 4) {
        if (static_cast<unsigned char>(buffer_[i]) != 0xFF) opaque = false;
      }
      // Consumed bytes are dropped at once, so buffer_ holds at most about one step plus one read
      // chunk.
      buffer_.erase(0, step);
      count -= step;
    }
    return Event::kNone;
  }

  // Closes its input and waits up to 30 s; the exit text ("exit 0", "signal 11", "no exit").
  std::string finish(bool* clean_end) {
    // Closing the worker's input is its end of input, after which it is expected to exit.
    close_fd(in_);
    auto deadline = Clock::now() + std::chrono::seconds(30);
    std::string rest;
    char chunk[4096];
    // Drains standard output until end of file; anything read here is output no request asked for.
    while (Clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) break;
      rest.append(chunk, static_cast<std::size_t>(n));
    }
    std::string text = "no exit";
    int status = 0;
    // Polls for the exit every 20 ms within the same 30 s deadline. If none is seen, the text
    // stays "no exit" and pid_ stays set, so the destructor's stop() kills and reaps the process.
    while (Clock::now() < deadline) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        text = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                 : "signal " + std::to_string(WTERMSIG(status));
        pid_ = -1;
        break;
      }
      usleep(20000);
    }
    *clean_end = text == "exit 0" && rest.empty() && buffer_.empty();
    return text;
  }

  // Kills and reaps; the exit text of a worker that had already ended.
  std::string stop() {
    close_fd(in_);
    close_fd(out_);
    // Nothing to reap when the worker never started or finish already reaped it; the result is
    // then "".
    if (pid_ <= 0) return "";
    int status = 0;
    std::string text;
    // A worker that already ended reports its own status. One still running is killed and reaped,
    // and "" is returned so the kill is not reported as the worker's own end.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      text = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                               : "signal " + std::to_string(WTERMSIG(status));
    } else {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return text;
  }

 private:
  // Setting -1 lets finish, stop and the destructor run in any order without closing a descriptor
  // twice.
  static void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  // Bytes read from the worker but not yet consumed, kept across fill, read_line and read_pixels.
  std::string buffer_;
};

// One per PDF: sweep_file fills the sweep fields, and main adds the manifest fields.
struct FileResult {
  std::string file;
  bool opened = false;
  std::string open_text;  // engine, or the error
  // Taken only from the first open reply; reopening after a restart does not change it.
  std::uint64_t pages = 0;
  std::uint64_t rendered = 0;
  // Renders the worker answered with ok false; the worker is kept for these.
  std::uint64_t failed = 0;
  std::uint64_t not_opaque = 0;  // renders with an alpha byte below 255 (drawn on opaque white)
  std::string first_failure;
  double seconds = 0;
  std::vector<std::string> events;  // "hang page 3 scale 1", ...
  // Each flag stays set once its kind of incident happened, even if a later restart goes well.
  bool crashed = false, hung = false, memory = false, malformed = false;
  bool alive = false;  // ended with status 0 on end of input
  // Raw manifest text, or "?" when the file has no manifest row.
  std::string mutool_pages, pdfinfo_pages;
  std::string password;  // the reference tools opened the file with it ("-": none)
};

// Escapes only quote and backslash; every other byte, control characters included, is copied as it
// is. Example: a"b becomes "a\"b".
std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Turns '|' and newlines into spaces so the text cannot break a markdown table row, then cuts it
// to n bytes and adds an ellipsis.
std::string short_text(std::string s, std::size_t n = 70) {
  for (char& c : s) {
    if (c == '|' || c == '\n') c = ' ';
  }
  return s.size() > n ? s.substr(0, n) + "…" : s;
}

// The last line holding "SUMMARY:" or "ERROR:", or "" when there is none or the log cannot be
// read.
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
  std::string line;
  // A failed send returns false without recording an event.
  if (!worker.send(R"({"cmd":"open","path":)" + json_text(path) + "}")) return false;
  Event e = worker.read_line(line);
  if (e != Event::kNone) {
    r.events.push_back(std::string(event_name(e)) + " at open");
    (e == Event::kHang ? r.hung : e == Event::kMemory ? r.memory : r.crashed) = true;
    return false;
  }
  pdfworker::fuzzing::ReplyLine reply;
  std::string problem = pdfworker::fuzzing::check_reply_line(line, reply);
  // A reply shaped like a render reply counts as a malformed answer to open.
  if (!problem.empty() || reply.is_render) {
    r.malformed = true;
    r.events.push_back("malformed open reply: " + problem);
    return false;
  }
  // Only the first open fills the result; a reopen after a restart just has to succeed.
  if (first) {
    r.opened = reply.ok;
    r.pages = reply.pages;
    if (reply.ok) {
      std::size_t at = line.find("\"engine\":\"");
      // The text between "engine":" (10 characters) and the next quote, found by a plain string
      // search.
      r.open_text =
          at == std::string::npos ? "" : line.substr(at + 10, line.find('"', at + 10) - at - 10);
    } else {
      r.open_text = reply.error;
    }
  }
  // An open that answers with an error returns false, so that file gets no render requests.
  return reply.ok;
}

FileResult sweep_file(const std::string& worker_binary, const std::string& path_variable,
                      const fs::path& pdf, const fs::path& logs) {
  FileResult r;
  r.file = pdf.filename().string();
  std::string log = (logs / (r.file + ".stderr")).string();
  // Removed first so the log holds only this sweep's output for the file.
  fs::remove(log);
  auto start = Clock::now();

  // The page list comes from the first open's page count, capped by kMaxPages.
  std::vector<std::pair<std::uint64_t, float>> renders;
  auto worker = std::make_unique<Worker>(worker_binary, path_variable, log);
  bool ready = worker->started() && open_document(*worker, pdf.string(), r, true);
  if (ready) {
    for (std::uint64_t page = 0; page < std::min(r.pages, kMaxPages); ++page) {
      for (float scale : kScales) renders.emplace_back(page, scale);
    }
  }
  int restarts = 0;
  // After a restart the loop goes on with the next entry, so the render that caused the incident
  // is not tried again.
  for (std::size_t i = 0; i < renders.size(); ++i) {
    auto [page, scale] = renders[i];
    std::ostringstream request;
    // The scale goes through the stream's default formatting, so 0.4f is written as 0.4.
    request << R"({"cmd":"render","page":)" << page << R"(,"scale":)" << scale << "}";
    std::string line;
    Event e = worker->send(request.str()) ? worker->read_line(line) : Event::kDied;
    pdfworker::fuzzing::ReplyLine reply;
    if (e == Event::kNone) {
      std::string problem = pdfworker::fuzzing::check_reply_line(line, reply);
      if (!problem.empty() || !reply.is_render) {
        e = Event::kMalformed;
        r.events.push_back("malformed reply at page " + std::to_string(page) + ": " + problem);
      } else if (reply.ok) {
        bool opaque = true;
        e = worker->read_pixels(reply.byte_len, opaque);
        // A render that is not opaque still counts as rendered below.
        if (e == Event::kNone && !opaque) {
          ++r.not_opaque;
          r.events.push_back("pixels that are not opaque at page " + std::to_string(page) +
                             " scale " + (scale < 0.5f ? "0.4" : "1"));
        }
      }
    }
    if (e == Event::kNone) {
      if (reply.ok) {
        ++r.rendered;
      } else {
        ++r.failed;
        if (r.first_failure.empty()) r.first_failure = reply.error;
      }
      continue;
    }
    // Any incident: the event is recorded, the worker is stopped (a hung or oversized one is
    // killed), and a new worker is opened on the same file.
    std::ostringstream what;
    what << event_name(e) << " at page " << page << " scale " << scale;
    std::string exit_text = worker->stop();
    if (!exit_text.empty()) what << " (" << exit_text << ")";
    r.events.push_back(what.str());
    if (e == Event::kHang) r.hung = true;
    if (e == Event::kMemory) r.memory = true;
    if (e == Event::kDied) r.crashed = true;
    if (e == Event::kMalformed) r.malformed = true;
    // Example: the fourth incident makes restarts 4, which exceeds 3, so the file is given up.
    if (++restarts > kMaxRestartsPerFile) {
      r.events.push_back("gave up after " + std::to_string(kMaxRestartsPerFile) + " restarts");
      worker.reset();
      break;
    }
    worker = std::make_unique<Worker>(worker_binary, path_variable, log);
    // A replacement that cannot start or reopen the file ends this file's sweep.
    if (!worker->started() || !open_document(*worker, pdf.string(), r, false)) {
      worker.reset();
      break;
    }
  }
  // Still set unless the loop gave up or failed to reopen; a file whose first open failed also
  // gets here.
  if (worker) {
    // Alive and well: at the end of its input the worker exits with 0 and writes nothing more.
    bool clean = false;
    std::string exit_text = worker->finish(&clean);
    r.alive = clean;
    if (!r.alive) {
      r.events.push_back("end of input: " + exit_text);
      // Only a signal or exit 1 counts as a crash; any other status, such as 101 or no exit, is
      // kept only as an event and shows as not ending cleanly.
      if (exit_text.rfind("signal", 0) == 0 || exit_text == "exit 1") r.crashed = true;
    }
  }
  // The sanitizer log is only searched for files that crashed.
  if (r.crashed) {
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

// Returns an empty map when the file is missing or empty. A column name absent from the header
// maps to header.size(), so every row no longer than the header is skipped. Example: with four
// named columns a row needs at least four tab-separated fields. A later row for the same file
// replaces an earlier one.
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
  auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  std::size_t file = column("file"), mutool = column("mutool_pages"),
              pdfinfo = column("pdfinfo_pages"), password = column("password");
  while (std::getline(in, line)) {
    std::vector<std::string> f = split(line);
    if (f.size() <= std::max({file, mutool, pdfinfo, password})) continue;
    pages[f[file]] = {f[mutool], f[pdfinfo], f[password]};
  }
  return pages;
}

std::string disagreement(const FileResult& r) {
  auto differs = [&](const std::string& reference) {
    // "fail" or an empty count means the tool could not open the file, so there is a disagreement
    // only if the worker did.
    if (reference == "fail" || reference.empty()) return r.opened;
    // A file with no manifest row has "?", which never equals a count, so it is always listed.
    return !r.opened || reference != std::to_string(r.pages);
  };
  if (!differs(r.mutool_pages) && !differs(r.pdfinfo_pages)) return "";
  std::string ours =
      r.opened ? std::to_string(r.pages) : "open failed (" + short_text(r.open_text, 60) + ")";
  std::string text =
      "worker " + ours + ", mutool " + r.mutool_pages + ", pdfinfo " + r.pdfinfo_pages;
  // Noted when the manifest gave a password other than "-".
  if (!r.password.empty() && r.password != "-") text += " (the tools were given the user password)";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pdf-worker-sweep <worker> <corpus folder> <output folder>\n");
    return 2;
  }
  // With SIGPIPE ignored, writing to a worker that has gone makes send fail instead of ending the
  // sweep.
  signal(SIGPIPE, SIG_IGN);
  const std::string worker = argv[1];
  const fs::path corpus = argv[2], out = argv[3];
  fs::create_directories(out / "logs");
  // Absolute, so the worker's PATH names the same empty directory whatever its working directory.
  fs::create_directories(out / "empty-path");  // a PATH with no tool on it
  const std::string path_variable = fs::absolute(out / "empty-path").string();

  std::vector<fs::path> pdfs;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    // Only files ending exactly in ".pdf"; sorted below so every sweep runs the files in the same
    // order.
    if (entry.is_regular_file() && entry.path().extension() == ".pdf") pdfs.push_back(entry.path());
  }
  std::sort(pdfs.begin(), pdfs.end());
  auto manifest = read_manifest(corpus / "MANIFEST.tsv");

  std::vector<FileResult> results;
  for (const fs::path& pdf : pdfs) {
    // The worker is given an absolute path, and the result is matched to the manifest by file
    // name.
    FileResult r = sweep_file(worker, path_variable, fs::absolute(pdf), out / "logs");
    auto found = manifest.find(r.file);
    if (found != manifest.end()) {
      r.mutool_pages = found->second.mutool_pages;
      r.pdfinfo_pages = found->second.pdfinfo_pages;
      r.password = found->second.password;
    } else {
      r.mutool_pages = r.pdfinfo_pages = "?";
    }
    // A progress line on standard error, with the file's first event if it has one.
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
    // The flags add 0 or 1, so these totals count files; rendered, failed and not_opaque count
    // renders.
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
    // One state per file, by priority: a file that both crashed and hung shows only "crash".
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
  // The same text goes to summary.md and to standard output.
  std::ofstream(out / "summary.md") << md.str();
  std::cout << md.str();
  // Exits 0 whatever incidents were found; they are only reported.
  return 0;
}
