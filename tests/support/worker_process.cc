#include "support/worker_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace pdfworker::testing {
namespace {

constexpr int kReadTimeoutMs = 60'000;

std::vector<std::string> environment_with_path(const std::optional<std::string>& path_variable) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "PATH=", 5) != 0) entries.emplace_back(*entry);
  }
  if (path_variable) entries.push_back("PATH=" + *path_variable);
  return entries;
}

}  // namespace

WorkerProcess::WorkerProcess(std::optional<std::string> path_variable,
                             const std::string& working_directory) {
  // A host that stops reading must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  int to_child[2];
  int from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  if (!working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
  }

  std::vector<std::string> environment = environment_with_path(path_variable);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = PDF_WORKER_BINARY;
  char* argv[] = {program.data(), nullptr};

  int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  close(from_child[1]);
  input_fd_ = to_child[1];
  output_fd_ = from_child[0];
  if (error != 0) throw std::runtime_error("cannot start " + program + ": " + strerror(error));
}

WorkerProcess::~WorkerProcess() {
  close_input();
  close_output();
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void WorkerProcess::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(input_fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      ADD_FAILURE() << "writing to the worker failed: " << strerror(errno);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

bool WorkerProcess::fill() {
  if (output_fd_ < 0) return false;
  pollfd waiting{output_fd_, POLLIN, 0};
  int ready = poll(&waiting, 1, kReadTimeoutMs);
  if (ready <= 0) {
    ADD_FAILURE() << "no output from the worker within " << kReadTimeoutMs << " ms";
    return false;
  }
  char chunk[1 << 16];
  ssize_t got;
  do {
    got = ::read(output_fd_, chunk, sizeof chunk);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

std::optional<std::string> WorkerProcess::read_line() {
  for (;;) {
    std::size_t newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    if (!fill()) return std::nullopt;
  }
}

std::string WorkerProcess::read_bytes(std::size_t count) {
  while (buffer_.size() < count && fill()) {
  }
  std::string bytes = buffer_.substr(0, count);
  buffer_.erase(0, bytes.size());
  return bytes;
}

std::string WorkerProcess::read_to_end() {
  while (fill()) {
  }
  return std::exchange(buffer_, {});
}

void WorkerProcess::close_input() {
  if (input_fd_ >= 0) close(input_fd_);
  input_fd_ = -1;
}

void WorkerProcess::close_output() {
  if (output_fd_ >= 0) close(output_fd_);
  output_fd_ = -1;
}

int WorkerProcess::wait() {
  if (!status_) {
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
  }
  return *status_;
}

std::optional<unsigned long long> reply_number(std::string_view reply, std::string_view key) {
  std::string needle = "\"" + std::string(key) + "\":";
  std::size_t at = reply.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  return std::strtoull(std::string(reply.substr(at + needle.size())).c_str(), nullptr, 10);
}

}  // namespace pdfworker::testing
