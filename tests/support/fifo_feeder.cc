#include "support/fifo_feeder.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "platform/unique_fd.h"

namespace pdfworker::testing {

FifoFeeder::FifoFeeder(std::string path, std::string content, Repeat repeat)
    : path_(std::move(path)), content_(std::move(content)), repeat_(repeat) {
  thread_ = std::thread(&FifoFeeder::feed, this);
}

FifoFeeder::~FifoFeeder() { join(); }

std::size_t FifoFeeder::join() {
  if (thread_.joinable()) thread_.join();
  return written_;
}

void FifoFeeder::feed() {
  // A reader that closes its end makes our next write fail with EPIPE; the signal that comes
  // with it must not end the test.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  // Opened without blocking, so that a reader that fails before it opens the FIFO cannot leave
  // the test waiting.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  UniqueFd fifo;
  while (!fifo.is_open() && std::chrono::steady_clock::now() < deadline) {
    fifo.reset(::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fifo.is_open()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!fifo.is_open()) return;
  ::fcntl(fifo.get(), F_SETFL, 0);  // blocking again: the reader takes a pipe's worth at a time
  do {
    std::size_t done = 0;
    while (done < content_.size()) {
      const ssize_t put = ::write(fifo.get(), content_.data() + done, content_.size() - done);
      if (put <= 0) return;
      done += static_cast<std::size_t>(put);
      written_ += static_cast<std::size_t>(put);
    }
  } while (repeat_ == Repeat::kForever);
}

}  // namespace pdfworker::testing
