#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace pdfworker {
namespace {

constexpr int kLargePipeBytes = 1 << 20;

// A started child that is killed and reaped unless it was awaited normally, so no path out of a
// run (an exception included) leaves a zombie behind. Holds no child until one is adopted.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { kill_and_reap(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void adopt(pid_t pid) { pid_ = pid; }

  // Waits for the end of the child; 0 or the errno of waitpid.
  int wait(int* status) {
    // Never waitpid or kill with -1: that would mean every child, or every process.
    if (pid_ <= 0) return ECHILD;
    pid_t result;
    do {
      result = ::waitpid(pid_, status, 0);
    } while (result < 0 && errno == EINTR);
    const int error = result < 0 ? errno : 0;
    pid_ = -1;  // reaped, or it can never be (ECHILD)
    return error;
  }

  void kill_and_reap() {
    if (pid_ <= 0) return;
    int ignored = 0;
    ::kill(pid_, SIGKILL);
    wait(&ignored);
  }

 private:
  pid_t pid_ = -1;
};

int make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  read_end.reset(ends[0]);
  write_end.reset(ends[1]);
  return 0;
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Everything the child needs, made before it starts: from its start to its exec the child may
// only make async-signal-safe calls (no allocation, no lock), since it shares our memory and
// copies only the calling thread.
struct ChildSetup {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* environment = nullptr;
  int standard_streams[3] = {-1, -1, -1};  // what becomes the child's 0, 1 and 2
  int report = -1;  // close-on-exec pipe: the child writes its errno there when the start fails
  pid_t parent = -1;
  rlimit address_space{};
  int descriptor_ceiling = 0;  // used only when close_range is not there
};

[[noreturn]] void report_failure_and_exit(int report) {
  const int error = errno;
  // Four bytes into a pipe go in whole or not at all; either way the parent sees the end.
  [[maybe_unused]] const ssize_t ignored = ::write(report, &error, sizeof error);
  ::_exit(127);
}

// Closes every descriptor from `first` to `last`, both included.
bool close_descriptors(unsigned first, unsigned last, int ceiling) {
  if (first > last) return true;
  if (::close_range(first, last, 0) == 0) return true;
  if (errno != ENOSYS) return false;
  for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(ceiling); ++fd) ::close(fd);
  return true;
}

// The child's side of the start; never returns.
[[noreturn]] void become_child(const ChildSetup& setup) {
  // The tool must not outlive the worker, however the worker ends (a host that kills it is the
  // usual case, since nothing else bounds a run in time). The signal comes only for a death
  // after this call; a worker that died before it has already made us an orphan.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_failure_and_exit(setup.report);
  if (::getppid() != setup.parent) ::_exit(127);

  // Moved above the standard numbers first, so no duplication can overwrite a source that a
  // later one still needs, whatever numbers they had in the worker.
  const int report = ::fcntl(setup.report, F_DUPFD_CLOEXEC, 3);
  if (report < 0) report_failure_and_exit(setup.report);
  int moved[3];
  for (int i = 0; i < 3; ++i) {
    moved[i] = ::fcntl(setup.standard_streams[i], F_DUPFD_CLOEXEC, 3);
    if (moved[i] < 0) report_failure_and_exit(report);
  }
  for (int i = 0; i < 3; ++i) {
    if (::dup2(moved[i], i) < 0) report_failure_and_exit(report);
  }
  // Our own descriptors are close-on-exec; this also keeps out any that a library opened
  // without it. The report pipe stays open until the exec closes it.
  const auto kept = static_cast<unsigned>(report);
  if (!close_descriptors(3, kept - 1, setup.descriptor_ceiling) ||
      !close_descriptors(kept + 1, ~0u, setup.descriptor_ceiling)) {
    report_failure_and_exit(report);
  }

  // No handler of ours may run in the child while it shares our memory, and SIGPIPE, which the
  // worker ignores, is at its default for the tool. Then nothing is blocked, as in a new process.
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction current {};
    // Fails for the signals that the C library keeps for itself; those are left alone.
    if (::sigaction(number, nullptr, &current) != 0) continue;
    const bool handled = (current.sa_flags & SA_SIGINFO) != 0 ||
                         (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if ((handled || number == SIGPIPE) && ::sigaction(number, &by_default, nullptr) != 0) {
      report_failure_and_exit(report);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) report_failure_and_exit(report);

  if (::setrlimit(RLIMIT_AS, &setup.address_space) != 0) report_failure_and_exit(report);

  // execve, not execvp: the path is run as given, a bare name from the working directory.
  ::execve(setup.program, setup.argv, setup.environment);
  report_failure_and_exit(report);
}

// Starts the child; its pid, or -1 with errno. vfork, not fork: until its exec the child runs
// in our memory, so a start costs the same however much the worker holds (a fork copies the
// page tables: 45 ms a start with 1 GiB in use). Our signals stay blocked until then, so that
// no handler of ours runs in the child while it shares our memory.
pid_t start_child(const ChildSetup& setup) {
  sigset_t all, saved;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t pid = ::vfork();
  if (pid == 0) become_child(setup);
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  errno = error;
  return pid;
}

// The child's address-space limits: ours, lowered to the cap (soft and hard, so that the
// child cannot raise it again).
rlimit capped_address_space() {
  rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
  ::getrlimit(RLIMIT_AS, &limit);  // cannot fail for a valid resource; kept infinite if it did
  const rlim_t cap = static_cast<rlim_t>(kMaxChildAddressSpace);
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > cap) limit.rlim_max = cap;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
  }
  return limit;
}

int descriptor_ceiling() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > (1u << 20)) {
    return 1 << 20;
  }
  return static_cast<int>(limit.rlim_cur);
}

// Waits for the child's report of a failed start: 0 once the exec closed the pipe (the child
// runs the program), else the errno of the step that failed in the child.
int await_start_report(int report) {
  int error = 0;
  std::size_t got = 0;
  while (got < sizeof error) {
    const ssize_t more = ::read(report, reinterpret_cast<char*>(&error) + got, sizeof error - got);
    if (more < 0 && errno == EINTR) continue;
    if (more < 0) return errno;
    if (more == 0) break;
    got += static_cast<std::size_t>(more);
  }
  return got == sizeof error ? error : 0;
}

std::uint32_t exit_code_from(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 1;  // not reached: waitpid without WUNTRACED reports only ends
}

std::string limit_text(std::size_t output_limit) {
  return "output of the tool exceeded " + std::to_string(output_limit) + " bytes";
}

}  // namespace

struct ProcessRun::State {
  ChildProcess child;
  UniqueFd output;
  UniqueFd error;
  std::size_t output_limit = 0;
  std::size_t total = 0;  // bytes read from both streams
  std::string standard_error;
  std::optional<std::string> failure;
  std::unique_ptr<char[]> scratch;  // for standard error and for output that nobody takes

  // Ends the run for good: the child is killed and reaped and the pipes are closed, so the
  // failure cannot leave anything behind even if finish() is never called.
  void fail(std::string description) {
    failure = std::move(description);
    child.kill_and_reap();
    output.reset();
    error.reset();
  }

  // Counts `got` new bytes; false (and the run failed) once the total passes the limit.
  bool count(std::size_t got) {
    total += got;
    if (total <= output_limit) return true;
    fail(limit_text(output_limit));
    return false;
  }

  char* scratch_buffer() {
    if (!scratch) scratch.reset(new char[kLargePipeBytes]);
    return scratch.get();
  }

  // One read of a ready pipe into `target`; the byte count, 0 at its end (the pipe is then
  // closed), or -1 when the run failed or the read should simply be tried again.
  ssize_t read_ready(UniqueFd& pipe, char* target, std::size_t capacity) {
    const ssize_t got = ::read(pipe.get(), target, capacity);
    if (got < 0) {
      if (errno != EINTR && errno != EAGAIN) fail(os_error_text(errno));
      return -1;
    }
    if (got == 0) {
      pipe.reset();
      return 0;
    }
    if (!count(static_cast<std::size_t>(got))) return -1;
    return got;
  }

  void read_error() {
    char* buffer = scratch_buffer();
    const ssize_t got = read_ready(error, buffer, kLargePipeBytes);
    if (got > 0) standard_error.append(buffer, static_cast<std::size_t>(got));
  }

  // Waits until one of the open pipes can be read (or has ended). False when the run failed.
  bool wait_for_pipes(bool& output_ready, bool& error_ready) {
    for (;;) {
      pollfd waiting[2];
      nfds_t count = 0;
      if (output.is_open()) waiting[count++] = pollfd{output.get(), POLLIN, 0};
      if (error.is_open()) waiting[count++] = pollfd{error.get(), POLLIN, 0};
      output_ready = error_ready = false;
      if (count == 0) return true;
      if (::poll(waiting, count, -1) < 0) {
        if (errno == EINTR) continue;
        fail(os_error_text(errno));
        return false;
      }
      for (nfds_t i = 0; i < count; ++i) {
        if (waiting[i].revents == 0) continue;
        (waiting[i].fd == output.get() ? output_ready : error_ready) = true;
      }
      return true;
    }
  }

  std::size_t read_output(char* buffer, std::size_t capacity) {
    while (!failure && output.is_open()) {
      bool output_ready = false, error_ready = false;
      if (!wait_for_pipes(output_ready, error_ready)) return 0;
      if (error_ready) read_error();
      if (failure || !output_ready) continue;
      const ssize_t got = read_ready(output, buffer, capacity);
      if (got >= 0) return static_cast<std::size_t>(got);
    }
    return 0;
  }

  // Reads both pipes to their ends; the rest of standard output goes to `kept` or nowhere.
  void drain(std::string* kept) {
    while (!failure && (output.is_open() || error.is_open())) {
      bool output_ready = false, error_ready = false;
      if (!wait_for_pipes(output_ready, error_ready)) return;
      if (error_ready) read_error();
      if (failure || !output_ready) continue;
      char* buffer = scratch_buffer();
      const ssize_t got = read_ready(output, buffer, kLargePipeBytes);
      if (got > 0 && kept != nullptr) kept->append(buffer, static_cast<std::size_t>(got));
    }
  }
};

ProcessRun::ProcessRun() = default;
ProcessRun::~ProcessRun() = default;  // State's members end and reap the child, close the pipes

std::optional<std::string> ProcessRun::start(const std::string& program,
                                             std::span<const std::string> arguments,
                                             std::size_t output_limit) try {
  if (state_) return std::string("the run was already started");
  if (holds_nul(program)) return std::string("nul byte found in provided data");
  for (const std::string& argument : arguments) {
    if (holds_nul(argument)) return std::string("nul byte found in provided data");
  }

  // Opened first and duplicated first: should the worker run with standard descriptors closed,
  // this lands on 0 and is duplicated onto itself, and no pipe end can be overwritten before it
  // is duplicated.
  UniqueFd null_input;
  null_input.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_input.is_open()) {
    return "failed to open NUL device for child stdin: " + os_error_text(errno);
  }
  UniqueFd output_read, output_write, error_read, error_write;
  if (int error = make_pipe(output_read, output_write)) return os_error_text(error);
  // A page image is megabytes: a larger pipe lets the tool write it in fewer, longer strides.
  ::fcntl(output_read.get(), F_SETPIPE_SZ, kLargePipeBytes);  // a refusal only costs speed
  if (int error = make_pipe(error_read, error_write)) return os_error_text(error);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Taken before the start, so that no allocation can fail between the start and the moment
  // the child is owned.
  auto state = std::make_unique<State>();

  UniqueFd report_read, report_write;
  if (int error = make_pipe(report_read, report_write)) return os_error_text(error);

  ChildSetup setup;
  setup.program = program.c_str();
  setup.argv = argv.data();
  setup.environment = environ;
  setup.standard_streams[0] = null_input.get();
  setup.standard_streams[1] = output_write.get();
  setup.standard_streams[2] = error_write.get();
  setup.report = report_write.get();
  setup.parent = ::getpid();
  setup.address_space = capped_address_space();
  setup.descriptor_ceiling = descriptor_ceiling();

  // Not posix_spawn: the child has to arm the parent-death signal and the memory cap before it
  // runs the tool, and posix_spawn runs nothing of ours in the child.
  const pid_t pid = start_child(setup);
  if (pid < 0) return os_error_text(errno);
  state->child.adopt(pid);
  // Only the child may hold these now, so our reads end when it (and anything it started) ends.
  null_input.reset();
  output_write.reset();
  error_write.reset();
  report_write.reset();
  if (int error = await_start_report(report_read.get())) {
    state->child.kill_and_reap();  // ended already after its report, unless the read failed
    return os_error_text(error);
  }
  state->output.reset(output_read.release());
  state->error.reset(error_read.release());
  state->output_limit = output_limit;
  state_ = std::move(state);
  return std::nullopt;
} catch (const std::bad_alloc&) {
  // Nothing was started, or the started child was reaped on the way out.
  return std::string("out of memory");
}

std::size_t ProcessRun::read_output(void* buffer, std::size_t capacity) noexcept {
  if (!state_ || capacity == 0) return 0;
  try {
    return state_->read_output(static_cast<char*>(buffer), capacity);
  } catch (const std::bad_alloc&) {
    state_->fail("out of memory");
    return 0;
  }
}

std::variant<CapturedOutput, std::string> ProcessRun::finish(RestOfOutput rest) {
  if (!state_) return std::string("the run was not started");
  State& state = *state_;
  CapturedOutput result;
  try {
    state.drain(rest == RestOfOutput::kKeep ? &result.standard_output : nullptr);
  } catch (const std::bad_alloc&) {
    state.fail("out of memory");
  }
  if (state.failure) return std::move(*state.failure);
  int status = 0;
  if (int error = state.child.wait(&status)) return os_error_text(error);
  result.exit_code = exit_code_from(status);
  result.standard_error = std::move(state.standard_error);
  return result;
}

std::variant<CapturedOutput, std::string> run_and_capture_output(
    const std::string& program, std::span<const std::string> arguments, std::size_t output_limit) {
  try {
    ProcessRun run;
    if (std::optional<std::string> failure = run.start(program, arguments, output_limit)) {
      return std::move(*failure);
    }
    return run.finish(ProcessRun::RestOfOutput::kKeep);
  } catch (const std::bad_alloc&) {
    // The child and every descriptor were released on the way out.
    return std::string("out of memory");
  }
}

}  // namespace pdfworker
