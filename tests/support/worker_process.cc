/*
 * Wraps client::ChildProcess around the worker binary for tests. The constructor starts it or
 * throws. Writes and reads report trouble as non-fatal test failures rather than exceptions, and
 * every read gets its own 60-second deadline.
 */
#include "support/worker_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace pdfworker::testing {
namespace {

constexpr auto kReadTimeout = std::chrono::seconds(60);

// The deadline is computed at each call, so it bounds one read rather than the whole test.
client::ReadLimits read_limits() { return {client::Clock::now() + kReadTimeout, 0}; }

client::StartOptions worker_options(std::optional<std::string> path_variable,
                                    const std::string& working_directory) {
  return {.argv = {PDF_WORKER_BINARY},
          .path_variable = std::move(path_variable),
          .working_directory = working_directory};
}

// Fails the test when a wait for output ran out of time; the end of output is no failure.
void check(client::ReadStatus status) {
  if (status == client::ReadStatus::kTimeout) {
    ADD_FAILURE() << "no output from the worker within " << kReadTimeout.count() << " s";
  }
}

}  // namespace

WorkerProcess::WorkerProcess(std::optional<std::string> path_variable,
                             const std::string& working_directory)
    : child_(worker_options(std::move(path_variable), working_directory)) {
  // Throwing stops a test from driving a process that never started.
  if (!child_.started()) throw std::runtime_error(child_.start_error());
}

void WorkerProcess::write(std::string_view bytes) {
  if (!child_.write(bytes)) ADD_FAILURE() << "writing to the worker failed: " << strerror(errno);
}

void WorkerProcess::send(std::string_view line) {
  if (!child_.send(line)) ADD_FAILURE() << "writing to the worker failed: " << strerror(errno);
}

std::optional<std::string> WorkerProcess::read_line() {
  std::string line;
  const client::ReadStatus status = child_.read_line(line, read_limits());
  check(status);
  // A timeout and the end of output both give nothing; only the timeout also fails the test.
  if (status != client::ReadStatus::kDone) return std::nullopt;
  return line;
}

std::string WorkerProcess::read_bytes(std::size_t count) {
  std::string bytes;
  check(child_.read_bytes(count, client::append_to(bytes), read_limits()));
  return bytes;
}

std::string WorkerProcess::read_to_end() {
  std::string bytes;
  check(child_.read_to_end(client::append_to(bytes), read_limits()));
  return bytes;
}

int WorkerProcess::wait() {
  const std::optional<client::ExitStatus> status = child_.wait();
  if (!status) {
    ADD_FAILURE() << "the worker could not be awaited";
    return -1;
  }
  // A worker ended by a signal gives the negated signal number: killed by signal 9, it returns -9,
  // which cannot be mistaken for an exit status.
  return status->by_signal ? -status->number : status->number;
}

}  // namespace pdfworker::testing
