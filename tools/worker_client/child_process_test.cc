/*
 * Exercises ChildProcess against real /bin/sh children. Each test starts a process from
 * StartOptions, reads its output with read_line, read_bytes or read_to_end, and then collects its
 * end with wait, wait_until or stop. All reads share one output stream, so the order of the calls
 * decides which bytes each read gets. ReadLimits end a read early, and started and start_error
 * report a process that never ran.
 */
#include "worker_client/child_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace pdfworker::client {
namespace {

using namespace std::chrono_literals;

// Runs a script through sh -c with PATH fixed to /usr/bin:/bin, so printf, head, tr and sleep in
// the scripts resolve.
StartOptions shell(const std::string& script) {
  return {.argv = {"/bin/sh", "-c", script}, .path_variable = "/usr/bin:/bin"};
}

TEST(ChildProcess, LinesBytesAndTheRestComeInOrder) {
  ChildProcess child(shell("printf 'first\\nbytes and a partial line'"));
  ASSERT_TRUE(child.started()) << child.start_error();
  std::string line, bytes, rest;
  EXPECT_EQ(child.read_line(line), ReadStatus::kDone);
  EXPECT_EQ(line, "first");
  EXPECT_EQ(child.read_bytes(6, append_to(bytes)), ReadStatus::kDone);
  EXPECT_EQ(bytes, "bytes ");
  // The rest has no newline before the end, so read_line reports kEnd, yet the following
  // read_to_end still receives those bytes.
  EXPECT_EQ(child.read_line(line), ReadStatus::kEnd);
  EXPECT_EQ(child.read_to_end(append_to(rest)), ReadStatus::kDone);
  EXPECT_EQ(rest, "and a partial line");
  const auto status = child.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->text(), "exit 0");
}

TEST(ChildProcess, ALineLongerThanOneReadPieceComesWhole) {
  // The 3,000,000 x's are followed by a newline, so the first line must come back as one string of
  // exactly that length, and the second as "next".
  ChildProcess child(shell("head -c 3000000 /dev/zero | tr '\\0' x; echo; echo next"));
  std::string line;
  ASSERT_EQ(child.read_line(line), ReadStatus::kDone);
  EXPECT_EQ(line, std::string(3000000, 'x'));
  ASSERT_EQ(child.read_line(line), ReadStatus::kDone);
  EXPECT_EQ(line, "next");
}

TEST(ChildProcess, LimitsEndAWaitAndStopKillsTheChild) {
  struct Case {
    const char* what;
    ReadLimits limits;
    ReadStatus status;
  };
  // The deadline case passes 0 as the memory limit and expects kTimeout, so 0 does not end the
  // wait; a limit of 1 is expected to be exceeded at once by the sleeping child.
  const Case cases[] = {
      {"deadline", {Clock::now() + 200ms, 0}, ReadStatus::kTimeout},
      {"resident memory", {Clock::now() + 30s, 1}, ReadStatus::kMemory},
  };
  for (const Case& c : cases) {
    ChildProcess child(shell("exec sleep 30"));
    const auto start = Clock::now();
    std::string line;
    EXPECT_EQ(child.read_line(line, c.limits), c.status) << c.what;
    EXPECT_EQ(child.stop(), std::nullopt) << c.what;  // it had to be killed
    // This bound is far below the child's 30-second sleep, so neither the read nor stop waited for
    // the child to end on its own.
    EXPECT_LT(Clock::now() - start, 10s) << c.what;
  }
}

TEST(ChildProcess, ExitStatusOfAChildKilledByASignal) {
  // The shell sends signal 9 to itself, so its output closes with no line, and the status names
  // the signal rather than an exit code.
  ChildProcess child(shell("kill -9 $$"));
  std::string line;
  EXPECT_EQ(child.read_line(line, {Clock::now() + 30s, 0}), ReadStatus::kEnd);
  const auto status = child.wait_until(Clock::now() + 30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->text(), "signal 9");
}

TEST(ChildProcess, EnvironmentDirectoryAndErrorOutputAreTheOnesChosen) {
  char folder[] = "/tmp/child_process_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string log = std::string(folder) + "/err.log";
  // Both runs write to the same error file, and the final check expects two "oops" lines, so the
  // file is appended to rather than replaced.
  for (int run = 0; run < 2; ++run) {
    StartOptions options = {.argv = {"/bin/sh", "-c", "echo oops >&2; pwd; /usr/bin/env"},
                            .path_variable = "/chosen"};
    options.working_directory = folder;
    options.error_file = log;
    options.input_pipe = false;
    ChildProcess child(options);
    std::string out;
    ASSERT_EQ(child.read_to_end(append_to(out)), ReadStatus::kDone);
    EXPECT_EQ(out.substr(0, out.find('\n')), folder);
    EXPECT_NE(out.find("\nPATH=/chosen\n"), std::string::npos) << out;
  }
  std::ifstream in(log);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "oops\noops\n");
  std::remove(log.c_str());
  rmdir(folder);

  // Started by absolute path with no path_variable; the child's environment, as printed by env,
  // must then hold no PATH entry, either on its first line or on any later line.
  ChildProcess no_path({.argv = {"/usr/bin/env"}, .path_variable = std::nullopt});
  std::string env;
  ASSERT_EQ(no_path.read_to_end(append_to(env)), ReadStatus::kDone);
  EXPECT_NE(env.rfind("PATH=", 0), 0u) << env;
  EXPECT_EQ(env.find("\nPATH="), std::string::npos) << env;
}

TEST(ChildProcess, AProgramThatCannotStartSaysWhy) {
  ChildProcess child({.argv = {"/nonexistent/program"}, .path_variable = ""});
  EXPECT_FALSE(child.started());
  EXPECT_EQ(child.start_error(), "cannot start /nonexistent/program: No such file or directory");
  EXPECT_FALSE(child.write("x"));
  EXPECT_EQ(child.wait(), std::nullopt);
}

}  // namespace
}  // namespace pdfworker::client
