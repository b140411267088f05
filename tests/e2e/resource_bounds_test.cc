// What keeps a careless host's requests from leaving something running or growing without end:
// the tool ends with the worker, the tool's memory is capped, a file without end is refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/files.h"
#include "support/fifo_feeder.h"
#include "support/pdf_writer.h"
#include "support/temp_dir.h"
#include "support/worker_process.h"

namespace pdfworker {
namespace {

using testing::TempDir;
using testing::WorkerProcess;
using Clock = std::chrono::steady_clock;

// The replies hold "(MuPDF)", so the raw strings below use the delimiter "j".
std::string open_request(const std::string& path) {
  return R"j({"cmd":"open","path":")j" + path + R"j("})j";
}

// The number in the file at `path` once it is there; 0 when it does not come within 10 s.
pid_t wait_for_pid_file(const std::string& path) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    if (access(path.c_str(), F_OK) == 0) return std::stoi(testing::read_file(path));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

// Makes this process the reaper of its orphaned descendants while it lives, so that a test can
// wait for a tool whose worker has died.
class OrphanReaper {
 public:
  OrphanReaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~OrphanReaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  OrphanReaper(const OrphanReaper&) = delete;
  OrphanReaper& operator=(const OrphanReaper&) = delete;
};

TEST(ToolEndsWithWorker, KilledWorkerLeavesNoToolBehind) {
  // The fake tool records its pid and then becomes a sleep that would outlast any test; exec
  // keeps the pid, so the process recorded is the one that must end.
  const std::string sleeper = "echo $$ > pid.tmp && /bin/mv pid.tmp pid && exec /bin/sleep 1000\n";
  struct Case {
    const char* what;
    std::string tool;  // body of the fake tool, run in its own folder
    bool render;       // the worker waits on a draw run, not on the info run of the open
    int signal;
  };
  const Case cases[] = {
      {"info run, worker killed", sleeper, false, SIGKILL},
      {"info run, worker terminated", sleeper, false, SIGTERM},
      {"draw run, worker killed",
       "if [ \"$1\" = info ]; then echo 'Pages: 1'; exit 0; fi\n" + sleeper, true, SIGKILL},
      {"draw run, worker terminated",
       "if [ \"$1\" = info ]; then echo 'Pages: 1'; exit 0; fi\n" + sleeper, true, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tool_dir;
    tool_dir.write_executable("mutool", "#!/bin/sh\ncd '" + tool_dir.path() + "'\n" + c.tool);
    OrphanReaper reaper;
    WorkerProcess worker(tool_dir.path());
    worker.send(open_request("doc.pdf"));
    if (c.render) {
      EXPECT_EQ(worker.read_line(), R"j({"ok":true,"pages":1,"engine":"MuPDF",)j"
                                    R"j("sizes":[[595.0,842.0]],"error":null})j");
      worker.send(R"j({"cmd":"render","page":0,"scale":1})j");
    }
    const pid_t tool = wait_for_pid_file(tool_dir.file("pid"));
    ASSERT_GT(tool, 0) << "the tool did not start";

    ASSERT_EQ(kill(worker.pid(), c.signal), 0);
    EXPECT_EQ(worker.wait(), -c.signal);
    // The orphaned tool comes to us, the reaper; it must end within a second.
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(tool, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended != tool) {
      kill(tool, SIGKILL);
      waitpid(tool, &status, 0);
      ADD_FAILURE() << "the tool was still running a second after the worker ended";
      continue;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  }
}

// The worker with Debian's mutool on its PATH, or nothing when it is not installed.
class ToolMemoryCap : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tool = "/usr/bin/mutool";
    if (access(tool, X_OK) != 0) GTEST_SKIP() << "mutool is not installed (package mupdf-tools)";
    ASSERT_EQ(symlink(tool, tool_dir_.file("mutool").c_str()), 0);
    worker_.emplace(tool_dir_.path());
  }

  // Opens a document of blank pages of these sizes (points, square) through the tool.
  void open_pages(const std::vector<int>& sides) {
    std::vector<testing::PageSpec> pages;
    for (int side : sides) {
      testing::PageSpec page;
      page.media_box = "[0 0 " + std::to_string(side) + " " + std::to_string(side) + "]";
      pages.push_back(page);
    }
    worker_->send(open_request(files_.write_file("pages.pdf", testing::pdf_with_pages(pages))));
    const std::optional<std::string> reply = worker_->read_line();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->rfind(R"j({"ok":true,"pages":)j" + std::to_string(sides.size()) +
                               R"j(,"engine":"MuPDF")j",
                           0),
              0u)
        << *reply;
  }

  TempDir tool_dir_;
  TempDir files_;
  std::optional<WorkerProcess> worker_;
};

TEST_F(ToolMemoryCap, PageFarPastTheCapFailsWithinSecondsAndTheWorkerGoesOn) {
  // 14,400 points at 288 dpi: 57,600 x 57,600 pixels, a 10 GB pixmap in the tool.
  open_pages({14400, 100});
  const auto start = Clock::now();
  worker_->send(R"j({"cmd":"render","page":0,"scale":4})j");
  const std::optional<std::string> reply = worker_->read_line();
  const auto elapsed = Clock::now() - start;
  ASSERT_TRUE(reply.has_value());
  const std::string failed = R"j({"ok":false,"page":0,"width":0,"height":0,"byte_len":0,)j"
                             R"j("error":"mutool failed: )j";
  EXPECT_EQ(reply->rfind(failed, 0), 0u) << *reply;
  // mutool 1.21's words for the allocation that the cap refuses.
  EXPECT_NE(reply->find("malloc of 9953280000 bytes failed"), std::string::npos) << *reply;
  EXPECT_LT(elapsed, std::chrono::seconds(30));

  worker_->send(R"j({"cmd":"render","page":1,"scale":1})j");
  EXPECT_EQ(worker_->read_line(),
            R"j({"ok":true,"page":1,"width":100,"height":100,"byte_len":40000,"error":null})j");
  EXPECT_EQ(worker_->read_bytes(40000), std::string(40000, '\xff'));
}

TEST_F(ToolMemoryCap, LargestPictureTheDecoderTakesRendersUnderTheCap) {
  // At 288 dpi 3,344 points give 13,376 x 13,376 RGB pixels: 536,752,128 bytes, just under the
  // decoder's 512 MiB. One point more (13,380 pixels) is over it, and it is the decoder, not
  // the cap, that refuses it.
  open_pages({3344, 3345});
  worker_->send(R"j({"cmd":"render","page":0,"scale":4})j");
  EXPECT_EQ(worker_->read_line(), R"j({"ok":true,"page":0,"width":13376,"height":13376,)j"
                                  R"j("byte_len":715669504,"error":null})j");
  std::size_t white = 0;
  for (std::size_t left = 715669504; left > 0;) {
    const std::string piece = worker_->read_bytes(std::min<std::size_t>(left, 64 << 20));
    ASSERT_FALSE(piece.empty());
    white += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\xff'));
    left -= piece.size();
  }
  EXPECT_EQ(white, 715669504u);

  worker_->send(R"j({"cmd":"render","page":1,"scale":4})j");
  EXPECT_EQ(worker_->read_line(), R"j({"ok":false,"page":1,"width":0,"height":0,"byte_len":0,)j"
                                  R"j("error":"png decode failed: Memory limit exceeded"})j");
}

TEST(UnsizedFileE2e, PastTheBoundTheOpenFailsAndTheDocumentStaysOpen) {
  TempDir empty_path;  // PATH points here: no tool can be found
  TempDir files;
  const std::string fifo = files.file("endless.pdf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string block;
  while (block.size() < (1 << 20)) block += "%PDF-1.7\n";
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {
      {"a FIFO whose writer never stops", fifo},
      {"a character device without end", "/dev/zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkerProcess worker(empty_path.path());
    worker.send(open_request(files.write_file("small.pdf", testing::simple_pdf(1, 20, 10))));
    EXPECT_EQ(worker.read_line(), R"j({"ok":true,"pages":1,"engine":"PDF Worker (MuPDF)",)j"
                                  R"j("sizes":[[20.0,10.0]],"error":null})j");
    std::optional<testing::FifoFeeder> writer;
    if (c.path == fifo) writer.emplace(fifo, block, testing::FifoFeeder::Repeat::kForever);
    worker.send(open_request(c.path));
    EXPECT_EQ(worker.read_line(), R"j({"ok":false,"pages":0,"engine":"none","sizes":[],)j"
                                  R"j("error":"读取 PDF 失败：out of memory"})j");
    if (writer) {
      EXPECT_GT(writer->join(), kMaxUnsizedFileBytes);
    }
    worker.send(R"j({"cmd":"render","page":0,"scale":1})j");
    EXPECT_EQ(worker.read_line(),
              R"j({"ok":true,"page":0,"width":20,"height":10,"byte_len":800,"error":null})j");
    EXPECT_EQ(worker.read_bytes(800), std::string(800, '\xff'));
    worker.close_input();
    EXPECT_EQ(worker.wait(), 0);
  }
}

}  // namespace
}  // namespace pdfworker
