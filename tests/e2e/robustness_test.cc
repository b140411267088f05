// The worker when its host or the tool misbehaves: pipes closed early, a flood of requests read
// late, and fake "mutool" scripts that flood, die or leave a grandchild holding the pipes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/pdf_writer.h"
#include "support/png_writer.h"
#include "support/temp_dir.h"
#include "support/worker_process.h"
#include "worker_client/protocol_lines.h"

namespace pdfworker {
namespace {

using client::parse_reply;
using testing::TempDir;
using testing::WorkerProcess;

constexpr const char* kInvalidRequestPrefix =
    R"({"ok":false,"pages":0,"engine":"none","sizes":[],"error":"invalid request: )";

std::string open_line(const std::string& path) {
  return R"({"cmd":"open","path":")" + path + "\"}";
}

std::string render_line(std::uint64_t page, const char* scale) {
  return R"({"cmd":"render","page":)" + std::to_string(page) + R"(,"scale":)" + scale + "}";
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Descriptors the process holds open.
int open_descriptor_count(pid_t pid) {
  int count = 0;
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

// Processes whose parent is `pid`, zombies included (the kernel here has no
// /proc/<pid>/task/<tid>/children, so every process's parent is read instead).
std::vector<std::string> children_of(pid_t pid) {
  std::vector<std::string> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (dirent* entry = readdir(proc)) {
    std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(text.substr(close_paren + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid) children.push_back(name + " (" + state + ")");
  }
  closedir(proc);
  return children;
}

TEST(HostMisbehaviour, ClosingOutputInTheMiddleOfPixelsDoesNotEndTheWorker) {
  TempDir dir;
  std::string pdf = dir.write_file("big.pdf", testing::simple_pdf(1, 1000, 1000));
  WorkerProcess worker(dir.path());
  worker.send(open_line(pdf));
  std::optional<std::string> opened = worker.read_line();
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(starts_with(*opened, R"({"ok":true,"pages":1,)")) << *opened;

  worker.send(render_line(0, "2"));
  std::optional<std::string> reply = worker.read_line();
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(parse_reply(*reply).byte_len, 2000ull * 2000 * 4) << *reply;
  EXPECT_EQ(worker.read_bytes(1000).size(), 1000u);
  worker.close_output();  // the worker is still writing the 16 MB of pixels

  // Requests after the host went away are still served (into a closed pipe) until input ends.
  worker.send(render_line(0, "2"));
  worker.send(render_line(9, "1"));
  worker.close_input();
  EXPECT_EQ(worker.wait(), 0);
}

TEST(HostMisbehaviour, ClosingInputInTheMiddleOfALine) {
  struct Case {
    const char* what;
    std::string written;
    bool replied;  // an unfinished but valid UTF-8 line is still served
  };
  const Case cases[] = {
      {"inside the JSON text", R"({"cmd":"ren)", true},
      {"inside a UTF-8 sequence", "{\"cmd\":\"open\",\"path\":\"\xE2\x82", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WorkerProcess worker(dir.path());
    worker.write(c.written);
    worker.close_input();
    std::string output = worker.read_to_end();
    if (c.replied) {
      EXPECT_TRUE(starts_with(output, kInvalidRequestPrefix)) << c.what << ": " << output;
      EXPECT_EQ(output.find('\n'), output.size() - 1) << c.what << ": one reply line";
    } else {
      EXPECT_EQ(output, "") << c.what;
    }
    EXPECT_EQ(worker.wait(), 0) << c.what;
  }
}

TEST(HostMisbehaviour, TenThousandRequestsWrittenBeforeAnyReplyIsRead) {
  constexpr int kRequests = 10'000;
  TempDir dir;
  std::string pdf = dir.write_file("small.pdf", testing::simple_pdf(1, 10, 10));
  WorkerProcess worker(dir.path());
  worker.send(open_line(pdf));
  ASSERT_TRUE(worker.read_line().has_value());

  // Every tenth request asks for a page that does not exist, so failures interleave.
  auto page_of = [](int i) -> std::uint64_t { return i % 10 == 9 ? 5 : 0; };
  std::string requests;
  for (int i = 0; i < kRequests; ++i) requests += render_line(page_of(i), "0.4") + "\n";
  // The worker blocks on its full output pipe unless we read while writing.
  std::thread writer([&] {
    worker.write(requests);
    worker.close_input();
  });

  int served = 0;
  for (int i = 0; i < kRequests; ++i) {
    std::optional<std::string> reply = worker.read_line();
    if (!reply) break;
    const client::Reply parsed = parse_reply(*reply);
    if (!parsed.well_formed() || !parsed.is_render || parsed.page != page_of(i)) {
      ADD_FAILURE() << "reply " << i << " out of order or malformed: " << *reply;
      break;
    }
    if (parsed.byte_len != (page_of(i) == 0 ? 4u * 4 * 4 : 0u)) {
      ADD_FAILURE() << "reply " << i << ": " << *reply;
      break;
    }
    if (worker.read_bytes(parsed.byte_len).size() != parsed.byte_len) break;
    ++served;
  }
  writer.join();
  EXPECT_EQ(served, kRequests);
  EXPECT_EQ(worker.read_to_end(), "");
  EXPECT_EQ(worker.wait(), 0);
}

// A fake tool that reports four pages and misbehaves in its "draw" run by the page it is asked
// for (the last argument, counted from 1).
std::string misbehaving_tool(const std::string& png_path) {
  return "#!/bin/sh\n"
         "PATH=/usr/bin:/bin\n"
         "if [ \"$1\" = info ]; then echo 'Pages: 5'; exit 0; fi\n"
         "for page; do :; done\n"
         "case \"$page\" in\n"
         "  1) kill -9 $$ ;;\n"
         "  2) echo partial >&2; kill -9 $$ ;;\n"
         "  3) (sleep 1; cat '" +
         png_path +
         "') & exit 0 ;;\n"
         "  4) head -c 314572800 /dev/zero; exit 0 ;;\n"
         "  5) yes error | head -c 33554432 >&2; exit 3 ;;\n"
         "esac\n";
}

std::string render_failure(std::uint64_t page, const std::string& error_json) {
  return R"({"ok":false,"page":)" + std::to_string(page) +
         R"(,"width":0,"height":0,"byte_len":0,"error":")" + error_json + "\"}";
}

TEST(ToolMisbehaviour, EveryRunEndsInAReplyAndLeavesNoChildOrDescriptor) {
  TempDir dir;
  testing::PngImageSpec spec;
  spec.width = 3;
  spec.height = 2;
  spec.color_type = testing::PngColorType::kRgba;
  for (int i = 0; i < 6; ++i) spec.samples.insert(spec.samples.end(), {10, 20, 30, 255});
  std::string png = dir.write_file("page.png", testing::encode_png(spec));
  TempDir tool_dir;
  tool_dir.write_executable("mutool", misbehaving_tool(png));
  std::string pdf = dir.write_file("doc.pdf", testing::simple_pdf(1, 100, 100));

  WorkerProcess worker(tool_dir.path());
  worker.send(open_line(pdf));
  std::optional<std::string> opened = worker.read_line();
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(starts_with(*opened, R"({"ok":true,"pages":5,"engine":"MuPDF",)")) << *opened;
  const int descriptors_before = open_descriptor_count(worker.pid());
  ASSERT_GT(descriptors_before, 0);
  ASSERT_EQ(children_of(worker.pid()), std::vector<std::string>{});

  // What `yes error | head -c 33554432` writes, as it stands escaped in the reply.
  std::string written;
  while (written.size() < 33554432) written += "error\n";
  written.resize(33554432);
  std::string stderr_flood;
  for (char c : written) stderr_flood += c == '\n' ? std::string("\\n") : std::string(1, c);
  struct Case {
    const char* what;
    std::uint64_t page;
    std::string reply;  // exact, or "" when only the prefix below is checked
    std::string reply_prefix;
  };
  const Case cases[] = {
      {"tool killed by a signal", 0, render_failure(0, "mutool failed: "), ""},
      {"tool killed after writing to stderr", 1, render_failure(1, "mutool failed: partial\\n"),
       ""},
      {"grandchild keeps the pipes open, then writes the image", 2,
       R"({"ok":true,"page":2,"width":3,"height":2,"byte_len":24,"error":null})", ""},
      {"300 MiB that are not an image", 3, "",
       R"({"ok":false,"page":3,"width":0,"height":0,"byte_len":0,"error":"png decode failed: )"},
      {"32 MiB on stderr and a failure", 4, render_failure(4, "mutool failed: " + stderr_flood),
       ""},
  };
  for (const Case& c : cases) {
    auto start = std::chrono::steady_clock::now();
    worker.send(render_line(c.page, "1"));
    std::optional<std::string> reply = worker.read_line();
    ASSERT_TRUE(reply.has_value()) << c.what;
    if (!c.reply.empty()) {
      // Whole-text comparison; the report shows only the start, as the texts can be 40 MB.
      EXPECT_TRUE(*reply == c.reply)
          << c.what << ": " << reply->size() << " bytes, " << reply->substr(0, 200);
    } else {
      EXPECT_TRUE(starts_with(*reply, c.reply_prefix)) << c.what << ": " << reply->substr(0, 200);
    }
    if (c.page == 2) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1))
          << "the render waits for the grandchild to close the pipe";
      std::string bgra;
      for (int i = 0; i < 6; ++i) bgra += std::string{30, 20, 10, static_cast<char>(255)};
      EXPECT_EQ(worker.read_bytes(24), bgra) << c.what;
    }
  }

  EXPECT_EQ(open_descriptor_count(worker.pid()), descriptors_before);
  EXPECT_EQ(children_of(worker.pid()), std::vector<std::string>{});
  worker.close_input();
  EXPECT_EQ(worker.read_to_end(), "");
  EXPECT_EQ(worker.wait(), 0);
}

}  // namespace
}  // namespace pdfworker
