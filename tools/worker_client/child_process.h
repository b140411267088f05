#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace pdfworker::client {

using Clock = std::chrono::steady_clock;

// Output is read in pieces of this size.
inline constexpr std::size_t kReadPieceBytes = std::size_t{1} << 20;

struct StartOptions {
  std::vector<std::string> argv{};             // argv[0]: the program's path
  std::optional<std::string> path_variable{};  // the PATH the child sees; nothing: unset
  std::string working_directory{};             // empty: ours
  bool input_pipe = true;                      // false: the child reads /dev/null
  std::string error_file{};                    // its standard error is appended here; empty: ours
  int output_pipe_bytes = 0;                   // pipe size asked for its output; 0: the default
};

// How a wait for output ended.
enum class ReadStatus {
  kDone,     // got what was asked
  kEnd,      // the output ended first (the child closed it or died)
  kTimeout,  // the deadline passed
  kMemory,   // the child's resident memory went above the limit
};

// Bounds on one wait for output; the default waits as long as it takes.
struct ReadLimits {
  Clock::time_point deadline = Clock::time_point::max();
  std::uint64_t resident_limit_bytes = 0;  // 0: no limit
};

struct ExitStatus {
  bool by_signal = false;
  int number = 0;  // the exit status, or the signal that ended it

  std::string text() const;  // "exit 0", "signal 11"
};

// Receives output a piece at a time; the pieces are not kept.
using PieceSink = std::function<void(const char* data, std::size_t size)>;
// A sink that appends every piece to `text`.
PieceSink append_to(std::string& text);

// A child process with pipes on its standard input and output, driven as a host drives the
// worker. Starting one sets SIGPIPE to ignored for the whole process: a child that is gone must
// show up as a failed write, not end the host. The destructor kills and reaps a child that was not
// awaited.
class ChildProcess {
 public:
  explicit ChildProcess(const StartOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Why the start failed; empty when it did not.
  const std::string& start_error() const { return start_error_; }
  pid_t pid() const { return pid_; }

  // Writes all of `bytes` to the child's input; false (errno says why) when that fails.
  bool write(std::string_view bytes);
  // Writes `line` and a newline, in one write.
  bool send(std::string_view line);
  void close_input() { input_.reset(); }

  // The next line without its newline. A partial line at the end of output stays unread.
  ReadStatus read_line(std::string& line, const ReadLimits& limits = {});
  // Hands the next `count` bytes to `sink` in pieces, as they arrive.
  ReadStatus read_bytes(std::uint64_t count, const PieceSink& sink, const ReadLimits& limits = {});
  // Hands everything to the end of output to `sink`; kDone when the end came.
  ReadStatus read_to_end(const PieceSink& sink, const ReadLimits& limits = {});
  void close_output();

  // Waits for the child to end; nothing when it cannot be awaited.
  std::optional<ExitStatus> wait();
  // Waits until `deadline` at most; nothing when the child has not ended by then.
  std::optional<ExitStatus> wait_until(Clock::time_point deadline);
  // Closes both pipes and ends the child: its exit status when it had ended by itself, nothing
  // when it had to be killed.
  std::optional<ExitStatus> stop();

 private:
  // Reads more output after what is buffered; kDone when some came.
  ReadStatus fill(const ReadLimits& limits);
  // waitpid with `options`, once the child has ended.
  std::optional<ExitStatus> reap(int options);

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;  // set once the child is reaped
  std::string start_error_;
  UniqueFd input_;
  UniqueFd output_;
  // Output read and not yet handed on: buffer_[begin_, end_).
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Writes all of `size` bytes to `fd`, retrying interrupted writes; false on a failure.
bool write_all(int fd, const void* data, std::size_t size);

// A figure of /proc/<pid>/status in KiB ("VmRSS:", "VmHWM:"); nothing when it cannot be read.
std::optional<std::uint64_t> process_status_kib(pid_t pid, std::string_view key);

}  // namespace pdfworker::client
