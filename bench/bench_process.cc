/*
 * Provides the benchmark's monotonic nanosecond clock and two pipe helpers: one asks for a pipe of
 * kPieceSize, and one reads a descriptor to end of input, keeping only the byte count.
 */
#include "bench_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace pdfworker::bench {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void enlarge_pipe(int fd) { (void)fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kPieceSize)); }

std::int64_t drain(int fd, std::vector<char>& scratch) {
  if (scratch.size() < kPieceSize) scratch.resize(kPieceSize);
  std::int64_t total = 0;
  for (;;) {
    const ssize_t n = read(fd, scratch.data(), kPieceSize);
    // A read cut short by a signal is retried. It is not counted as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return total;
    total += n;
  }
}

}  // namespace pdfworker::bench
