/*
 * Tests running an external program with its output captured, both in one call
 * (run_and_capture_output) and step by step through ProcessRun's start, read_output and finish.
 * Children are shell scripts written into a TempDir, so each case controls exit codes, signals,
 * stream sizes and timing. Runs are wrapped in checks that compare the open-descriptor count
 * before and after, and that use a non-blocking waitpid to prove no child remains. Further cases
 * probe what the child inherits: signal mask, ignored signals, descriptors, address-space limit
 * and standard input.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pdfworker {
namespace {

using pdfworker::testing::TempDir;

// Any descriptor the directory iterator itself holds appears in every count alike, so only the
// difference between two counts is meaningful.
std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Runs the program and checks what every run must leave behind: the same descriptors as before
// and no child, awaited or not.
std::variant<CapturedOutput, std::string> run_and_check_cleanup(
    const std::string& program, const std::vector<std::string>& arguments,
    std::size_t limit = kMaxCapturedOutput) {
  const std::size_t before = open_descriptor_count();
  auto result = run_and_capture_output(program, arguments, limit);
  EXPECT_EQ(open_descriptor_count(), before) << "a descriptor was left open";
  int status = 0;
  // errno is cleared so that ECHILD can only come from this waitpid. With WNOHANG, waitpid(-1)
  // gives -1 and ECHILD only when this process has no child at all; a leftover child gives 0 or
  // its pid instead.
  errno = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a child was left behind";
  EXPECT_EQ(errno, ECHILD);
  return result;
}

// Every script is named child.sh, so a later call in the same directory replaces the earlier
// script.
std::string script(const TempDir& dir, std::string_view body) {
  return dir.write_executable("child.sh", "#!/bin/sh\n" + std::string(body) + "\n");
}

// 1 << 20 = 1048576 bytes of 'e', the same count the scripts below produce with head -c and tr.
const std::string kMiB(std::size_t{1} << 20, 'e');

struct ChildCase {
  const char* description;
  const char* body;
  std::vector<std::string> arguments;
  std::uint32_t exit_code;
  std::string standard_output;
  std::string standard_error;
};

TEST(RunAndCaptureOutputTest, CapturesWhatTheChildLeaves) {
  // A death by signal comes back as 128 plus the signal number, so SIGKILL (9) gives 137. Each 1
  // MiB stream is more than a pipe buffers, so a capture that drained only one stream would leave
  // the child blocked forever. The grandchild keeps both pipes open after the script exits, so
  // capture must run until both pipes end, not just until the child exits.
  const std::vector<ChildCase> cases = {
      {"quiet success", "exit 0", {}, 0, "", ""},
      {"exit code 3", "exit 3", {}, 3, "", ""},
      {"exit code 255", "exit 255", {}, 255, "", ""},
      {"both streams byte for byte",
       "printf 'out\\nline2'; printf 'err\\r\\n' >&2; exit 1",
       {},
       1,
       "out\nline2",
       "err\r\n"},
      {"each argument arrives whole",
       "for a in \"$@\"; do printf '[%s]' \"$a\"; done",
       {"a b", "", "c\"d", "e\\", "\xff\xfe"},
       0,
       "[a b][][c\"d][e\\][\xff\xfe]",
       ""},
      {"standard input is the null device",
       "readlink /proc/self/fd/0; wc -c",
       {},
       0,
       "/dev/null\n0\n",
       ""},
      {"1 MiB on standard error while standard output stays quiet",
       "head -c 1048576 /dev/zero | tr '\\0' e >&2; printf done",
       {},
       0,
       "done",
       kMiB},
      {"1 MiB on standard output while standard error stays quiet",
       "head -c 1048576 /dev/zero | tr '\\0' e; printf done >&2",
       {},
       0,
       kMiB,
       "done"},
      {"ended by SIGKILL",
       "printf before; kill -KILL $$; printf after",
       {},
       128 + SIGKILL,
       "before",
       ""},
      {"ended by SIGTERM", "kill -TERM $$", {}, 128 + SIGTERM, "", ""},
      {"a grandchild holding the pipes is waited for",
       "(sleep 0.3; printf late; printf late2 >&2) & printf early",
       {},
       0,
       "earlylate",
       "late2"},
  };
  for (const ChildCase& c : cases) {
    SCOPED_TRACE(c.description);
    TempDir dir;
    // A fresh TempDir per case keeps one case's script from being run by another.
    auto result = run_and_check_cleanup(script(dir, c.body), c.arguments);
    ASSERT_TRUE(std::holds_alternative<CapturedOutput>(result)) << std::get<std::string>(result);
    const CapturedOutput& output = std::get<CapturedOutput>(result);
    EXPECT_EQ(output.exit_code, c.exit_code);
    EXPECT_EQ(output.standard_output, c.standard_output);
    EXPECT_EQ(output.standard_error, c.standard_error);
  }
}

TEST(RunAndCaptureOutputTest, StartFailuresAreDescribed) {
  TempDir dir;
  const std::string not_executable = dir.write_file("plain.sh", "#!/bin/sh\nexit 0\n");
  // With no #! line, exec fails with ENOEXEC (8), and the result shows the program is not retried
  // through a shell.
  const std::string no_program = dir.write_executable("text", "exit 0\n");  // no #! line
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  const std::string tool = script(dir, "exit 0");
  struct Case {
    const char* description;
    std::string program;
    std::vector<std::string> arguments;
    const char* error;
  };
  // A NUL in the program or an argument is refused with its own message rather than an OS error,
  // since exec takes NUL-terminated strings and could not pass the text whole.
  const Case cases[] = {
      {"missing executable", dir.file("absent"), {}, "No such file or directory (os error 2)"},
      {"a directory in place of the program",
       dir.file("folder"),
       {},
       "Permission denied (os error 13)"},
      {"a file without execute permission", not_executable, {}, "Permission denied (os error 13)"},
      {"an executable that is no program", no_program, {}, "Exec format error (os error 8)"},
      {"empty program", "", {}, "No such file or directory (os error 2)"},
      {"NUL in an argument",
       tool,
       {"a", std::string("b\0c", 3)},
       "nul byte found in provided data"},
      {"NUL in the program", tool + std::string("\0x", 2), {}, "nul byte found in provided data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    auto result = run_and_check_cleanup(c.program, c.arguments);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), c.error);
  }
}

TEST(RunAndCaptureOutputTest, BareNameRunsFromWorkingDirectoryOnly) {
  TempDir dir;
  script(dir, "printf here");
  const std::string saved = std::filesystem::current_path();
  // A bare name is taken as a path relative to the working directory. That directory is restored
  // before any ASSERT can return early, so a failure cannot strand later tests in the temporary
  // directory.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  auto found = run_and_check_cleanup("child.sh", {});
  // A name that exists only on PATH is not looked up there.
  auto not_searched = run_and_check_cleanup("sh", {"-c", "exit 0"});
  ASSERT_EQ(chdir(saved.c_str()), 0);
  ASSERT_TRUE(std::holds_alternative<CapturedOutput>(found)) << std::get<std::string>(found);
  EXPECT_EQ(std::get<CapturedOutput>(found).standard_output, "here");
  ASSERT_TRUE(std::holds_alternative<std::string>(not_searched));
  EXPECT_EQ(std::get<std::string>(not_searched), "No such file or directory (os error 2)");
}

// With a limit of 10, the two streams together may reach 10 bytes but not 11. One byte over on
// either stream turns the whole result into the error string, and no partial output is returned.
TEST(RunAndCaptureOutputTest, OutputLimitIsExactAndEndsTheChild) {
  TempDir dir;
  struct Case {
    const char* description;
    const char* body;
    bool within;
  };
  const Case cases[] = {
      {"exactly the limit on one stream", "printf 0123456789", true},
      {"the limit split over both streams", "printf 01234; printf 56789 >&2", true},
      {"one byte over", "printf 0123456789A", false},
      {"one byte over, split over both streams", "printf 01234; printf 567890 >&2", false},
      // SIGPIPE ignored: only our kill can end this child, and the run cannot end before it.
      {"a child that never stops writing",
       "trap '' PIPE; while :; do echo xxxxxxxxxx; done 2>/dev/null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    // Each case rewrites child.sh before its run, so one TempDir serves every case.
    auto result = run_and_check_cleanup(script(dir, c.body), {}, 10);
    if (c.within) {
      ASSERT_TRUE(std::holds_alternative<CapturedOutput>(result)) << std::get<std::string>(result);
      const CapturedOutput& output = std::get<CapturedOutput>(result);
      EXPECT_EQ(output.standard_output + output.standard_error, "0123456789");
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(result));
      EXPECT_EQ(std::get<std::string>(result), "output of the tool exceeded 10 bytes");
    }
  }
}

TEST(RunAndCaptureOutputTest, ChildAddressSpaceIsCappedForGood) {
  // The child can neither use more nor raise its own limit (the hard limit is lowered too).
  TempDir dir;
  auto result = run_and_check_cleanup(
      script(dir, "grep 'Max address space' /proc/self/limits; ulimit -v unlimited 2>/dev/null"),
      {});
  ASSERT_TRUE(std::holds_alternative<CapturedOutput>(result)) << std::get<std::string>(result);
  const CapturedOutput& output = std::get<CapturedOutput>(result);
  const std::string cap = std::to_string(kMaxChildAddressSpace);
  // "Max address space  <soft>  <hard>  bytes", columns padded with spaces.
  std::istringstream fields(output.standard_output);
  std::string max, address, space, soft, hard, unit;
  // The three words of the field name are read first, then the soft and hard columns; the unit
  // word is read only to consume it.
  fields >> max >> address >> space >> soft >> hard >> unit;
  EXPECT_EQ(soft, cap) << output.standard_output;
  EXPECT_EQ(hard, cap) << output.standard_output;
  EXPECT_NE(output.exit_code, 0u) << "the child raised its limit";
}

// The set of signals named `field` ("SigBlk", "SigIgn") in a /proc/<pid>/status text.
std::uint64_t signal_set(const std::string& status, const std::string& field) {
  // The 16 hex digits after "Field:<tab>" form a bit mask in which bit n-1 stands for signal n. A
  // missing field gives all bits set, which no expected mask matches.
  const std::size_t at = status.find(field + ":\t");
  if (at == std::string::npos) return ~std::uint64_t{0};
  return std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
}

TEST(RunAndCaptureOutputTest, ChildStartsWithNoSignalBlockedOrIgnoredByUs) {
  // The worker ignores SIGPIPE, and the start blocks every signal for a while; neither may
  // reach the tool. Signals that our own parent had us ignore stay ignored, as in any exec.
  const std::uint64_t ignored_before_us =
      signal_set(testing::read_file("/proc/self/status"), "SigIgn");
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &saved), 0);
  // cat prints its own status, so the masks read are those of the started program after exec.
  auto result = run_and_check_cleanup("/bin/cat", {"/proc/self/status"});
  // Restored before any ASSERT can return, so later tests run with the old SIGPIPE action.
  sigaction(SIGPIPE, &saved, nullptr);
  ASSERT_TRUE(std::holds_alternative<CapturedOutput>(result)) << std::get<std::string>(result);
  const std::string& status = std::get<CapturedOutput>(result).standard_output;
  EXPECT_EQ(signal_set(status, "SigBlk"), 0u);
  // SIGPIPE is 13 on Linux, so its bit is 1 << 12. Our ignore of SIGPIPE must not reach the child,
  // while every ignore we inherited stays.
  const std::uint64_t pipe_bit = std::uint64_t{1} << (SIGPIPE - 1);
  EXPECT_EQ(signal_set(status, "SigIgn"), ignored_before_us & ~pipe_bit);
}

TEST(RunAndCaptureOutputTest, ChildReceivesOnlyTheStandardDescriptors) {
  // A descriptor opened without close-on-exec, as a library might, must not reach the child.
  const int leaky = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  // ls holds the listed directory open itself, as descriptor 3.
  auto result = run_and_check_cleanup("/bin/ls", {"/proc/self/fd"});
  close(leaky);
  ASSERT_TRUE(std::holds_alternative<CapturedOutput>(result)) << std::get<std::string>(result);
  EXPECT_EQ(std::get<CapturedOutput>(result).standard_output, "0\n1\n2\n3\n");
}

TEST(RunAndCaptureOutputTest, WorksWithOurStandardDescriptorsClosed) {
  // With 0, 1 and 2 closed our own descriptors take those numbers; the child must still get
  // /dev/null and the two pipes, and none of them may leak into our descriptors 0-2.
  int saved[3];
  for (int fd = 0; fd < 3; ++fd) {
    // The originals are parked at 10 or above with close-on-exec, so they neither take the low
    // numbers nor reach the child.
    saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved[fd], 0);
  }
  for (int fd = 0; fd < 3; ++fd) close(fd);
  TempDir dir;
  auto result =
      run_and_capture_output(script(dir, "readlink /proc/self/fd/0; wc -c; printf err >&2"), {});
  bool left_open[3];
  // Checked before restoring: any of 0 to 2 that is open now was opened by the run and left
  // behind.
  for (int fd = 0; fd < 3; ++fd) left_open[fd] = fcntl(fd, F_GETFD) != -1;
  for (int fd = 0; fd < 3; ++fd) {
    // Each original goes back to its number before any EXPECT, so gtest writes to the real streams
    // again.
    dup2(saved[fd], fd);
    close(saved[fd]);
  }
  for (int fd = 0; fd < 3; ++fd) EXPECT_FALSE(left_open[fd]) << "descriptor " << fd;
  ASSERT_TRUE(std::holds_alternative<CapturedOutput>(result)) << std::get<std::string>(result);
  EXPECT_EQ(std::get<CapturedOutput>(result).standard_output, "/dev/null\n0\n");
  EXPECT_EQ(std::get<CapturedOutput>(result).standard_error, "err");
}

// Checks, after `body` has run, that no descriptor and no child outlived it.
template <typename Body>
void expect_no_leftovers(Body body) {
  // The same checks as run_and_check_cleanup, for a body that drives a ProcessRun itself. The
  // ProcessRun must live inside body, so its descriptors and child are gone before the second
  // count.
  const std::size_t before = open_descriptor_count();
  body();
  EXPECT_EQ(open_descriptor_count(), before) << "a descriptor was left open";
  int status = 0;
  errno = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a child was left behind";
  EXPECT_EQ(errno, ECHILD);
}

// Reads standard output piece by piece until it ends; each piece is one read_output() call.
std::vector<std::string> read_pieces(ProcessRun& run, std::size_t piece_size = 1 << 16) {
  std::vector<std::string> pieces;
  std::string buffer(piece_size, '\0');
  // A return of 0 ends the loop, so end of output gives an empty list, and so does a run whose
  // start failed.
  while (std::size_t got = run.read_output(buffer.data(), buffer.size())) {
    pieces.push_back(buffer.substr(0, got));
  }
  return pieces;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const std::string& piece : pieces) all += piece;
  return all;
}

TEST(ProcessRunTest, GivesOutputAsItIsWrittenWhileStandardErrorFloods) {
  // 1 MiB on standard error between the pieces: were standard error not read while we wait
  // for output, the child would block on it and the run would never end.
  TempDir dir;
  const std::string program = script(dir,
                                     "printf first\n"
                                     "head -c 1048576 /dev/zero | tr '\\0' e >&2\n"
                                     "sleep 0.2\n"
                                     "printf second\n"
                                     "exit 4");
  // The first piece must be exactly "first": it is read while the child sleeps, so read_output
  // hands out what is available rather than waiting to fill its 64 KiB buffer. Everything on
  // standard output is taken by the reads, so finish with kKeep has none left, while standard
  // error holds the full 1 MiB gathered meanwhile.
  expect_no_leftovers([&] {
    ProcessRun run;
    ASSERT_EQ(run.start(program, {}), std::nullopt);
    const std::vector<std::string> pieces = read_pieces(run);
    // The first piece arrives while the child still sleeps, on its own.
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.front(), "first");
    EXPECT_EQ(joined(pieces), "firstsecond");
    auto finished = run.finish(ProcessRun::RestOfOutput::kKeep);
    ASSERT_TRUE(std::holds_alternative<CapturedOutput>(finished))
        << std::get<std::string>(finished);
    const CapturedOutput& output = std::get<CapturedOutput>(finished);
    EXPECT_EQ(output.exit_code, 4u);
    EXPECT_EQ(output.standard_output, "");
    EXPECT_EQ(output.standard_error, kMiB);
  });
}

TEST(ProcessRunTest, FinishReadsWhatWasNotTakenToTheEnd) {
  // 2 MiB of output after the first bytes: more than the pipe holds, so the child can only end
  // when finish() reads it.
  TempDir dir;
  const std::string program = script(dir,
                                     "printf head\n"
                                     "sleep 0.1\n"
                                     "head -c 2097152 /dev/zero | tr '\\0' o\n"
                                     "printf tail >&2");
  const std::string two_mib(std::size_t{2} << 20, 'o');
  struct Case {
    const char* description;
    ProcessRun::RestOfOutput rest;
    std::string kept;
  };
  // Both modes must drain the remaining 2 MiB so the child can exit. kKeep returns those bytes as
  // standard_output and kDiscard returns "", while standard error is kept either way.
  const Case cases[] = {
      {"kept", ProcessRun::RestOfOutput::kKeep, two_mib},
      {"discarded", ProcessRun::RestOfOutput::kDiscard, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    expect_no_leftovers([&] {
      ProcessRun run;
      ASSERT_EQ(run.start(program, {}), std::nullopt);
      char head[4];
      std::size_t got = 0;
      // read_output may return fewer bytes than asked, so the four bytes of "head" are gathered in
      // a loop. A zero return would mean end of output and fails the case.
      while (got < sizeof head) {
        const std::size_t more = run.read_output(head + got, sizeof head - got);
        ASSERT_GT(more, 0u);
        got += more;
      }
      EXPECT_EQ(std::string(head, sizeof head), "head");
      auto finished = run.finish(c.rest);
      ASSERT_TRUE(std::holds_alternative<CapturedOutput>(finished))
          << std::get<std::string>(finished);
      EXPECT_EQ(std::get<CapturedOutput>(finished).standard_output, c.kept);
      EXPECT_EQ(std::get<CapturedOutput>(finished).standard_error, "tail");
      EXPECT_EQ(std::get<CapturedOutput>(finished).exit_code, 0u);
    });
  }
}

TEST(ProcessRunTest, OutputLimitPassedWhileStreamingEndsTheChild) {
  TempDir dir;
  struct Case {
    const char* description;
    const char* body;
  };
  // SIGPIPE ignored: only our kill can end these children.
  const Case cases[] = {
      {"standard output never stops", "trap '' PIPE; while :; do echo xxxxxxxxxx; done"},
      {"standard error passes the limit while output stays quiet",
       "trap '' PIPE; printf 0123456; while :; do echo eeeeeeee >&2; done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    expect_no_leftovers([&] {
      ProcessRun run;
      // The third argument is the output limit, counted over both streams. In the second case 7
      // bytes of output plus one 9-byte error line (8 e's and a newline) make 16, past 10, even
      // though only standard output is read.
      ASSERT_EQ(run.start(script(dir, c.body), {}, 10), std::nullopt);
      // Bytes past the limit are never handed out.
      EXPECT_LE(joined(read_pieces(run)).size(), 10u);
      auto finished = run.finish(ProcessRun::RestOfOutput::kDiscard);
      ASSERT_TRUE(std::holds_alternative<std::string>(finished));
      EXPECT_EQ(std::get<std::string>(finished), "output of the tool exceeded 10 bytes");
    });
  }
}

TEST(ProcessRunTest, DroppedRunEndsAndReapsItsChild) {
  TempDir dir;
  // exec makes the sleeper itself the run's child. One byte is read so the run is mid-stream when
  // destroyed, and expect_no_leftovers then shows the destructor ended and reaped the child.
  const std::string program = script(dir, "printf partial; exec sleep 100");
  expect_no_leftovers([&] {
    ProcessRun run;
    ASSERT_EQ(run.start(program, {}), std::nullopt);
    char byte = 0;
    EXPECT_EQ(run.read_output(&byte, 1), 1u);
    // Dropped here, mid-stream and without finish().
  });
}

TEST(ProcessRunTest, StartFailureLeavesNothingToRead) {
  TempDir dir;
  expect_no_leftovers([&] {
    ProcessRun run;
    // A failed start returns the error text and leaves nothing to read: read_output gives 0 at
    // once.
    EXPECT_EQ(run.start(dir.file("absent"), {}), "No such file or directory (os error 2)");
    char byte = 0;
    EXPECT_EQ(run.read_output(&byte, 1), 0u);
  });
}

}  // namespace
}  // namespace pdfworker
