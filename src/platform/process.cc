#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

// Spawn settings that live as long as the start.
class SpawnSettings {
 public:
  SpawnSettings() {
    actions_ready_ = posix_spawn_file_actions_init(&actions_) == 0;
    attributes_ready_ = posix_spawnattr_init(&attributes_) == 0;
  }
  ~SpawnSettings() {
    if (actions_ready_) posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ready_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // 0 or the error of the first step that failed.
  int prepare(int standard_input, int standard_output, int standard_error) {
    if (!actions_ready_ || !attributes_ready_) return ENOMEM;
    if (int error = posix_spawn_file_actions_adddup2(&actions_, standard_input, STDIN_FILENO))
      return error;
    if (int error = posix_spawn_file_actions_adddup2(&actions_, standard_output, STDOUT_FILENO))
      return error;
    if (int error = posix_spawn_file_actions_adddup2(&actions_, standard_error, STDERR_FILENO))
      return error;
    // Our own descriptors are close-on-exec; this also keeps out any that a library opened
    // without it.
    if (int error = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1))
      return error;
    // The child starts with no blocked signals and SIGPIPE at its default, whatever the worker
    // has set for itself.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (int error = posix_spawnattr_setsigmask(&attributes_, &none)) return error;
    if (int error = posix_spawnattr_setsigdefault(&attributes_, &defaults)) return error;
    return posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  bool actions_ready_ = false;
  bool attributes_ready_ = false;
};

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

  pid_t pid = -1;
  {
    SpawnSettings settings;
    if (int error = settings.prepare(null_input.get(), output_write.get(), error_write.get())) {
      return os_error_text(error);
    }
    // posix_spawn, not posix_spawnp: the path is run as given, a bare name from the working
    // directory. Exec failures come back as its result.
    if (int error = ::posix_spawn(&pid, program.c_str(), settings.actions(), settings.attributes(),
                                  argv.data(), environ)) {
      return os_error_text(error);
    }
  }
  state->child.adopt(pid);
  // Only the child may hold these now, so our reads end when it (and anything it started) ends.
  null_input.reset();
  output_write.reset();
  error_write.reset();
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
