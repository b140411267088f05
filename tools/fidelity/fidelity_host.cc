// Renders pages 1-3 of every PDF in a folder at scale 1 twice, through the worker's built-in
// engine and through `mutool draw -r 72`, and compares the two over their common area. Prints
// the mean difference and the share of far-off pixels of every page, writes ours, mutool's and
// the difference side by side for every page over the threshold, and fails when a page over
// the threshold is not in the list of known differences, or when a listed page is no longer
// over it.
//   pdf-worker-fidelity <worker> <mutool> <corpus folder> <known differences> <output folder>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engines/builtin/builtin_engine.h"
#include "engines/external_tool/render_with_mutool.h"
#include "fidelity/child_limits.h"
#include "fidelity/image_compare.h"
#include "fidelity/known_differences.h"
#include "fidelity/png_file.h"
#include "platform/process.h"
#include "worker_client/child_process.h"
#include "worker_client/protocol_lines.h"

namespace {

namespace client = pdfworker::client;
namespace fidelity = pdfworker::fidelity;
namespace fs = std::filesystem;
using client::Clock;

// Only pages 1 to 3 are drawn; a file with fewer pages is drawn to its end through the std::min in
// compare_file.
constexpr std::uint64_t kPagesPerFile = 3;
// reply_limits builds a fresh deadline this far from now for each read, so the 60 s apply to each
// reply, not to a whole file.
constexpr auto kReplyTimeout = std::chrono::seconds(60);
// 4 << 30 bytes is 4 GiB; read_status_text shifts it back by 30 to print 4.
constexpr std::uint64_t kMemoryLimitBytes = std::uint64_t{4} << 30;
// Processor seconds each mutool run may use, enforced through ChildLimits and quoted by
// first_error.
constexpr std::uint64_t kToolCpuSeconds = 30;

using PageKey = std::pair<std::string, std::uint32_t>;  // file, page from 1

// Counts for the whole run. seen_over holds every page over the threshold, listed or not, so main
// can find listed pages that were not over.
struct Tally {
  int compared = 0;
  int not_compared = 0;
  int listed_over = 0;
  std::vector<std::string> unlisted_over;  // "file p1"
  std::set<PageKey> seen_over;
};

// Used by compare_file to say why a reply was not read.
std::string read_status_text(client::ReadStatus status) {
  switch (status) {
    case client::ReadStatus::kDone:
      return "done";
    case client::ReadStatus::kEnd:
      return "the worker ended";
    case client::ReadStatus::kTimeout:
      return "no reply within " + std::to_string(kReplyTimeout.count()) + " s";
    case client::ReadStatus::kMemory:
      return "the worker went above " + std::to_string(kMemoryLimitBytes >> 30) + " GiB";
  }
  return "?";
}

// mutool's failure in one line: its first "error:" line, or else its last line.
std::string first_error(const std::string& failure) {
  // rfind with position 0 only tests for a prefix, so "error:" must start the line. Without such a
  // line the last non-empty line is kept.
  std::istringstream lines(failure);
  std::string line, last;
  while (std::getline(lines, line)) {
    if (line.rfind("error:", 0) == 0) return "mutool " + line;
    if (!line.empty()) last = line;
  }
  // An empty failure text, or the bare text "mutool failed: ", becomes a hint naming the CPU and
  // address-space limits instead.
  if (last.empty() || last == "mutool failed: ") {
    return "mutool ended without a message (a limit: " + std::to_string(kToolCpuSeconds) +
           " s of processor time, " + std::to_string(pdfworker::kMaxChildAddressSpace >> 30) +
           " GiB of address space?)";
  }
  return last;
}

// The deadline is taken when this is called, so call it just before each read.
client::ReadLimits reply_limits() { return {Clock::now() + kReplyTimeout, kMemoryLimitBytes}; }

struct Settings {
  std::string worker, mutool;
  fs::path output;
  // main fills this in after creating the folder; until then it is empty.
  std::string empty_path = {};                // a folder with no tool in it, as the worker's PATH
  std::map<PageKey, std::string> known = {};  // -> rule
};

// Compares one page that the worker has drawn into `ours`; prints its line.
void compare_page(const Settings& settings, const fs::path& pdf, std::uint32_t page,
                  const fidelity::BgraView& ours, Tally& tally) {
  const std::string name = pdf.filename().string();
  std::printf("%-50s p%u  ", name.c_str(), page);
  std::variant<pdfworker::PixelBuffer, std::string> theirs;
  {
    // The braces end `limits` right after mutool returns, so the lowered CPU limit of this process
    // is put back before anything else runs.
    const fidelity::ChildLimits limits(kToolCpuSeconds);
    // Pages count from 1 in this file; the renderer is given page - 1, the same index compare_file
    // sends the worker.
    theirs = pdfworker::render_with_mutool(settings.mutool, pdf.string(), page - 1, 1.0f);
  }
  if (const auto* failure = std::get_if<std::string>(&theirs)) {
    ++tally.not_compared;
    std::printf("not compared: %s\n", first_error(*failure).c_str());
    return;
  }
  const auto& buffer = std::get<pdfworker::PixelBuffer>(theirs);
  const fidelity::BgraView mutool{buffer.width(), buffer.height(), buffer.data()};
  // Compares only the shared top-left area, so a one-pixel size difference between the tools does
  // not count.
  const fidelity::PageDifference difference = fidelity::compare_pages(ours, mutool);
  ++tally.compared;
  std::printf("%4ux%-4u mutool %4ux%-4u mean %7.3f  off by more than %d: %7.3f %%", ours.width,
              ours.height, mutool.width, mutool.height, difference.mean, fidelity::kFarOffLevels,
              difference.far_off_share * 100);
  if (!fidelity::over_threshold(difference)) {
    std::printf("\n");
    return;
  }
  // The key uses the file name, not the full path, so it matches the file column of the
  // known-differences list.
  const PageKey key{name, page};
  tally.seen_over.insert(key);
  const auto known = settings.known.find(key);
  if (known != settings.known.end()) {
    ++tally.listed_over;
    std::printf("  over, listed: %s\n", known->second.c_str());
  } else {
    tally.unlisted_over.push_back(name + " p" + std::to_string(page));
    std::printf("  OVER THE THRESHOLD\n");
  }
  // For example, page 2 of "a.pdf" is written as "a-p2.png" in the output folder.
  const fs::path picture =
      settings.output / (pdf.stem().string() + "-p" + std::to_string(page) + ".png");
  if (!fidelity::write_png_file(picture.string(), fidelity::side_by_side(ours, mutool))) {
    std::printf("    could not write %s\n", picture.c_str());
  }
}

// Opens `pdf` in a fresh worker with no tool on its PATH and compares its first pages; false
// when the worker answered with another engine than the built-in one.
bool compare_file(const Settings& settings, const fs::path& pdf, Tally& tally) {
  const std::string name = pdf.filename().string();
  // Each file gets a new worker whose PATH is the empty folder, so it cannot find an external
  // tool; its error output goes to worker.stderr.
  client::ChildProcess worker({.argv = {settings.worker},
                               .path_variable = settings.empty_path,
                               .error_file = (settings.output / "worker.stderr").string()});
  // The open reply carries no pixel pieces, so they are dropped.
  const auto no_pixels = [](const char*, std::size_t) {};
  client::Reply reply;
  // Starting at kEnd makes a failed start or send report as "the worker ended".
  client::ReadStatus status = client::ReadStatus::kEnd;
  if (worker.started() && worker.send(client::open_request(pdf.string()))) {
    status = client::read_reply(worker, reply, no_pixels, reply_limits());
  }
  // A failed open counts once as not compared and returns true, so the run goes on with the next
  // file.
  if (status != client::ReadStatus::kDone || !reply.well_formed() || !reply.ok) {
    ++tally.not_compared;
    const std::string why = status != client::ReadStatus::kDone ? read_status_text(status)
                            : !reply.well_formed()              ? reply.problem
                                                                : reply.error;
    std::printf("%-50s     not compared: open: %s\n", name.c_str(), why.c_str());
    return true;
  }
  // Returning false makes main stop the whole run with status 2, since comparing would then not
  // test the built-in engine.
  if (reply.engine != pdfworker::kBuiltInEngineLabel) {
    std::printf("%-50s     the worker did not use the built-in engine: %s\n", name.c_str(),
                reply.line.c_str());
    return false;
  }
  // A file of 10 pages gives 3, one of 2 pages gives 2, and 0 pages draws nothing.
  const std::uint64_t pages = std::min(reply.pages, kPagesPerFile);
  for (std::uint64_t index = 0; index < pages; ++index) {
    const auto page = static_cast<std::uint32_t>(index + 1);
    // A fresh buffer for each page, so pieces of an earlier page never mix in.
    std::vector<std::uint8_t> pixels;
    status = client::ReadStatus::kEnd;
    // Scale "1" here matches the 1.0f given to mutool, so both pictures come out at the same size
    // apart from rounding.
    if (worker.send(client::render_request(index, "1"))) {
      status = client::read_reply(
          worker, reply,
          [&](const char* data, std::size_t size) {
            pixels.insert(pixels.end(), data, data + size);
          },
          reply_limits());
    }
    // After a lost or malformed reply the worker's state is unknown, so the rest of the file is
    // skipped; the run continues with the next file.
    if (status != client::ReadStatus::kDone || !reply.well_formed()) {
      ++tally.not_compared;
      const std::string why =
          status != client::ReadStatus::kDone ? read_status_text(status) : reply.problem;
      std::printf("%-50s p%u  not compared: %s; the file's later pages are left\n", name.c_str(),
                  page, why.c_str());
      return true;  // the child is killed and reaped on the way out
    }
    // The worker refused only this page, so the remaining pages are still tried.
    if (!reply.ok) {
      ++tally.not_compared;
      std::printf("%-50s p%u  not compared: ours: %s\n", name.c_str(), page, reply.error.c_str());
      continue;
    }
    // `ours` points into `pixels`, which lives until the end of this pass, past compare_page.
    const fidelity::BgraView ours{static_cast<std::uint32_t>(reply.width),
                                  static_cast<std::uint32_t>(reply.height), pixels.data()};
    compare_page(settings, pdf, page, ours, tally);
  }
  worker.send(client::kQuitRequest);
  worker.close_input();
  // Waits up to 30 s for the worker to end on its own, then stops it.
  if (!worker.wait_until(Clock::now() + std::chrono::seconds(30))) worker.stop();
  return true;
}

// Gives std::nullopt when the file cannot be opened, so main can tell a missing list apart from an
// empty one.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: pdf-worker-fidelity <worker> <mutool> <corpus folder> <known "
                 "differences> <output folder>\n");
    return 2;
  }
  const auto start = Clock::now();
  // empty_path and known are filled in below, once the list is read and the folders exist.
  Settings settings{.worker = argv[1], .mutool = argv[2], .output = argv[5]};
  const fs::path corpus = argv[3], list_path = argv[4];

  // A missing corpus folder is not a failure: it prints that nothing was checked and exits 0.
  if (!fs::is_directory(corpus)) {
    std::printf("fidelity: %s is absent; skipped, nothing was checked\n", corpus.c_str());
    return 0;
  }
  const std::optional<std::string> list_text = read_file(list_path);
  if (!list_text) {
    std::fprintf(stderr, "fidelity: cannot read %s\n", list_path.c_str());
    return 2;
  }
  auto parsed = fidelity::parse_known_differences(*list_text);
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "fidelity: %s: %s\n", list_path.c_str(), problem->c_str());
    return 2;
  }
  // If a file and page appear twice, the later line's rule replaces the earlier one.
  for (auto& entry : std::get<std::vector<fidelity::KnownDifference>>(parsed)) {
    settings.known[{entry.file, entry.page}] = std::move(entry.rule);
  }

  // Pictures of an earlier run would read as pages over the threshold today.
  fs::create_directories(settings.output / "empty-path");  // a PATH with no tool on it
  // Only .png files at the top of the output folder are removed; the empty-path folder is left in
  // place.
  for (const auto& entry : fs::directory_iterator(settings.output)) {
    if (entry.path().extension() == ".png") fs::remove(entry.path());
  }
  fs::remove(settings.output / "worker.stderr");
  // Stored as an absolute path, so the worker's PATH entry does not depend on a working directory.
  settings.empty_path = fs::absolute(settings.output / "empty-path").string();

  std::vector<fs::path> pdfs;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (entry.is_regular_file() && entry.path().extension() == ".pdf") {
      pdfs.push_back(fs::absolute(entry.path()));
    }
  }
  // Sorted so the files, and their lines in the report, come in the same order on every run.
  std::sort(pdfs.begin(), pdfs.end());

  Tally tally;
  for (const fs::path& pdf : pdfs) {
    // compare_file returns false only when the worker used another engine.
    if (!compare_file(settings, pdf, tally)) return 2;
    // Flushed after each file so the report appears as the run goes.
    std::fflush(stdout);
  }

  // Listed pages that were not over the threshold in this run, including pages never drawn.
  std::vector<std::string> stale;
  for (const auto& [key, rule] : settings.known) {
    if (!tally.seen_over.contains(key))
      stale.push_back(key.first + " p" + std::to_string(key.second));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf(
      "\n%zu files, %d pages compared, %d not compared; over the threshold (mean above %.1f or "
      "more than %.1f %% of pixels off by more than %d): %d listed, %zu not listed; %.1f s\n",
      pdfs.size(), tally.compared, tally.not_compared, fidelity::kMeanLimit,
      fidelity::kFarOffShareLimit * 100, fidelity::kFarOffLevels, tally.listed_over,
      tally.unlisted_over.size(), seconds);
  if (!tally.seen_over.empty()) {
    std::printf("Pictures (ours, mutool, difference): %s\n", settings.output.c_str());
  }
  for (const std::string& page : tally.unlisted_over) {
    std::printf("FAIL: %s is over the threshold and not in %s\n", page.c_str(), list_path.c_str());
  }
  for (const std::string& page : stale) {
    std::printf("FAIL: %s is listed in %s but not over the threshold in this run\n", page.c_str(),
                list_path.c_str());
  }
  // A run where every page failed to render is a failure even though nothing was over the
  // threshold.
  if (tally.compared == 0) {
    std::printf("FAIL: no page was compared\n");
    return 1;
  }
  return tally.unlisted_over.empty() && stale.empty() ? 0 : 1;
}
