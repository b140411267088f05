/*
 * Runs a child program with pipes on its standard input and output, started through posix_spawn
 * with the given streams, folder and PATH. All reading goes through one buffer: `read_line`,
 * `read_bytes` and `read_to_end` take what is already buffered and call `fill` for more. `fill`
 * grows or compacts the buffer and, when limits are set, polls in 100 ms slices so it can check
 * the deadline and the child's resident memory. The exit status is cached once reaped, so `wait`,
 * `wait_until`, `stop` and the destructor can be called in any order.
 */
#include "worker_client/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

// The host's environment, copied for the child by `environment_with_path`.
extern char** environ;

namespace pdfworker::client {
namespace {

// How long one poll waits when a read has limits to check.
constexpr int kPollSliceMs = 100;

// Every entry except PATH is copied; a given value is then added, and with none the child has no
// PATH at all.
std::vector<std::string> environment_with_path(const std::optional<std::string>& path_variable) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "PATH=", 5) != 0) entries.emplace_back(*entry);
  }
  if (path_variable) entries.push_back("PATH=" + *path_variable);
  return entries;
}

// The pointers point into `texts`, which must not change or be destroyed before the spawn; the
// trailing null ends the list as posix_spawn requires.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int ends[2];
  // Close-on-exec keeps these ends out of the child; the child gets only the copies the spawn
  // actions put on its standard streams.
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  read_end.reset(ends[0]);
  write_end.reset(ends[1]);
  return true;
}

ExitStatus exit_status_of(int raw) {
  if (WIFSIGNALED(raw)) return {true, WTERMSIG(raw)};
  return {false, WEXITSTATUS(raw)};
}

}  // namespace

std::string ExitStatus::text() const {
  return (by_signal ? "signal " : "exit ") + std::to_string(number);
}

// The buffer starts at kReadPieceBytes (1 MiB) and grows only when one line does not fit.
ChildProcess::ChildProcess(const StartOptions& options) : buffer_(kReadPieceBytes) {
  ::signal(SIGPIPE, SIG_IGN);
  if (options.argv.empty()) {
    start_error_ = "no program given";
    return;
  }
  UniqueFd child_input, child_output, error_file;
  // The child reads from `child_input` while we write to `input_`; we read from `output_` while
  // the child writes to `child_output`. The child's ends are locals and are not kept past the
  // constructor.
  if ((options.input_pipe && !make_pipe(child_input, input_)) ||
      !make_pipe(output_, child_output)) {
    start_error_ = std::string("pipe2 failed: ") + std::strerror(errno);
    return;
  }
  if (!options.input_pipe) child_input.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!options.error_file.empty()) {
    error_file.reset(
        ::open(options.error_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  }
  // errno here is still the one left by the failed open.
  if (!child_input.is_open() || (!options.error_file.empty() && !error_file.is_open())) {
    start_error_ = std::string("open failed: ") + std::strerror(errno);
    return;
  }
  // A refusal only leaves the system's size.
  if (options.output_pipe_bytes > 0) {
    (void)::fcntl(output_.get(), F_SETPIPE_SZ, options.output_pipe_bytes);
  }

  posix_spawn_file_actions_t actions;
  // The spawn functions return their error rather than setting errno, so strerror gets that return
  // value.
  if (const int error = posix_spawn_file_actions_init(&actions); error != 0) {
    start_error_ = std::string("posix_spawn_file_actions_init failed: ") + std::strerror(error);
    input_.reset();
    output_.reset();
    return;
  }
  // Each action is only recorded here; a refused one would start the child with the wrong
  // streams or folder, so the start fails instead.
  int error = posix_spawn_file_actions_adddup2(&actions, child_input.get(), STDIN_FILENO);
  if (error == 0) {
    error = posix_spawn_file_actions_adddup2(&actions, child_output.get(), STDOUT_FILENO);
  }
  if (error == 0 && error_file.is_open()) {
    error = posix_spawn_file_actions_adddup2(&actions, error_file.get(), STDERR_FILENO);
  }
  if (error == 0 && !options.working_directory.empty()) {
    error = posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
  }
  if (error != 0) {
    start_error_ = std::string("posix_spawn file actions failed: ") + std::strerror(error);
  } else {
    std::vector<std::string> arguments = options.argv;
    std::vector<std::string> environment = environment_with_path(options.path_variable);
    std::vector<char*> argv = pointers_to(arguments);
    std::vector<char*> envp = pointers_to(environment);
    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    if (error != 0) start_error_ = "cannot start " + options.argv[0] + ": " + std::strerror(error);
  }
  posix_spawn_file_actions_destroy(&actions);
  // On any failure pid_ is -1, so `started` is false and `stop` has no child to handle.
  if (error != 0) {
    pid_ = -1;
    input_.reset();
    output_.reset();
  }
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::write(std::string_view bytes) {
  return write_all(input_.get(), bytes.data(), bytes.size());
}

bool ChildProcess::send(std::string_view line) {
  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line);
  bytes.push_back('\n');
  // Line and newline go out in one `write_all` call.
  return write(bytes);
}

void ChildProcess::close_output() {
  output_.reset();
  // Bytes still buffered are dropped along with the pipe.
  begin_ = end_ = 0;
}

ReadStatus ChildProcess::fill(const ReadLimits& limits) {
  // An empty buffer restarts at the front, so the next read gets all of its room.
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (end_ == buffer_.size()) {
    // Only a line longer than what is buffered gets here: make room behind it.
    if (begin_ > 0) {
      // For example, with a 1 MiB buffer full and begin_ at 600 KiB, the unread 424 KiB move to
      // the front and end_ becomes 424 KiB.
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    } else {
      buffer_.resize(buffer_.size() * 2);
    }
  }
  // Without limits the read below simply blocks; with limits, poll lets the loop wake up to check
  // them.
  const bool limited =
      limits.deadline != Clock::time_point::max() || limits.resident_limit_bytes > 0;
  for (;;) {
    if (!output_.is_open()) return ReadStatus::kEnd;
    if (limited) {
      if (Clock::now() > limits.deadline) return ReadStatus::kTimeout;
      if (limits.resident_limit_bytes > 0 &&
          process_status_kib(pid_, "VmRSS:").value_or(0) * 1024 > limits.resident_limit_bytes) {
        return ReadStatus::kMemory;
      }
      pollfd waiting{output_.get(), POLLIN, 0};
      // A poll timeout or error loops back so the deadline and memory are checked again.
      if (::poll(&waiting, 1, kPollSliceMs) <= 0) continue;
    }
    const ssize_t got = ::read(output_.get(), buffer_.data() + end_, buffer_.size() - end_);
    if (got < 0 && errno == EINTR) continue;
    // Both end of file (0) and read errors other than EINTR end the output.
    if (got <= 0) return ReadStatus::kEnd;
    end_ += static_cast<std::size_t>(got);
    return ReadStatus::kDone;
  }
}

ReadStatus ChildProcess::read_line(std::string& line, const ReadLimits& limits) {
  // `searched` marks where scanning resumes, so bytes already checked for a newline are not
  // scanned again.
  std::size_t searched = begin_;
  for (;;) {
    const auto first = buffer_.begin();
    const auto newline = std::find(first + static_cast<std::ptrdiff_t>(searched),
                                   first + static_cast<std::ptrdiff_t>(end_), '\n');
    if (newline != first + static_cast<std::ptrdiff_t>(end_)) {
      const auto at = static_cast<std::size_t>(newline - first);
      line.assign(buffer_.data() + begin_, at - begin_);
      begin_ = at + 1;
      return ReadStatus::kDone;
    }
    const std::size_t searched_bytes = end_ - begin_;
    if (const ReadStatus status = fill(limits); status != ReadStatus::kDone) return status;
    // `fill` may move the unread bytes to the front, so the resume point is recomputed from
    // begin_.
    searched = begin_ + searched_bytes;
  }
}

ReadStatus ChildProcess::read_bytes(std::uint64_t count, const PieceSink& sink,
                                    const ReadLimits& limits) {
  while (count > 0) {
    if (begin_ == end_) {
      if (const ReadStatus status = fill(limits); status != ReadStatus::kDone) return status;
    }
    // Hands bytes straight from the buffer, at most what is buffered and never more than `count`.
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, end_ - begin_));
    sink(buffer_.data() + begin_, piece);
    begin_ += piece;
    count -= piece;
  }
  return ReadStatus::kDone;
}

ReadStatus ChildProcess::read_to_end(const PieceSink& sink, const ReadLimits& limits) {
  for (;;) {
    if (begin_ < end_) sink(buffer_.data() + begin_, end_ - begin_);
    begin_ = end_ = 0;
    const ReadStatus status = fill(limits);
    // Here the end of output is the goal, so kEnd becomes kDone; timeouts and memory kills pass
    // through.
    if (status == ReadStatus::kEnd) return ReadStatus::kDone;
    if (status != ReadStatus::kDone) return status;
  }
}

std::optional<ExitStatus> ChildProcess::reap(int options) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  int raw = 0;
  pid_t result;
  do {
    // With WNOHANG, waitpid returns 0 while the child still runs, which gives nothing below.
    result = ::waitpid(pid_, &raw, options);
  } while (result < 0 && errno == EINTR);
  if (result != pid_) return std::nullopt;
  status_ = exit_status_of(raw);
  return status_;
}

std::optional<ExitStatus> ChildProcess::wait() { return reap(0); }

std::optional<ExitStatus> ChildProcess::wait_until(Clock::time_point deadline) {
  for (;;) {
    if (auto status = reap(WNOHANG)) return status;
    if (Clock::now() >= deadline) return std::nullopt;
    // Checks every 20 ms until the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<ExitStatus> ChildProcess::stop() {
  // Closing both pipes first means a child reading or writing sees the pipes close instead of
  // blocking.
  close_input();
  close_output();
  if (pid_ <= 0 || status_) return status_;
  if (auto ended = reap(WNOHANG)) return ended;
  ::kill(pid_, SIGKILL);
  // The killed child is reaped, so status_ holds the signal, yet this call still returns nothing;
  // a later call returns that stored status.
  reap(0);
  return std::nullopt;
}

PieceSink append_to(std::string& text) {
  return [&text](const char* data, std::size_t size) { text.append(data, size); };
}

bool write_all(int fd, const void* data, std::size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, next, size);
    if (put < 0 && errno == EINTR) continue;
    // A write that puts nothing counts as a failure.
    if (put <= 0) return false;
    next += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

std::optional<std::uint64_t> process_status_kib(pid_t pid, std::string_view key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) {
      try {
        // stoull skips the spaces after the key and stops at " kB", so "VmRSS:   123456 kB" gives
        // 123456.
        return std::stoull(line.substr(key.size()));
      } catch (...) {
        return std::nullopt;
      }
    }
  }
  // Also reached when the file cannot be opened, for example because the process is gone.
  return std::nullopt;
}

}  // namespace pdfworker::client
