// Process start-up: the settings that hold for the whole process, then the request loop behind
// the last-resort handler.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>

#include "app/request_loop.h"
#include "platform/heap_settings.h"

namespace pdfworker {
namespace {

// Large enough that a page of pixels crosses the pipe in few system calls.
constexpr int kOutputPipeBytes = 1 << 20;

// Runs `entry` and gives the exit status: 0 when it returns, 101 (after a diagnostic on standard
// error) when an internal fault escapes it. No request leads here: every failure is a reply.
// Hosts tell the two apart by these exact numbers.
int start_runtime(void (*entry)()) {
  try {
    entry();
    return 0;
  } catch (const std::exception& fault) {
    std::fprintf(stderr, "pdf-worker: internal fault: %s\n", fault.what());
  } catch (...) {
    std::fprintf(stderr, "pdf-worker: internal fault\n");
  }
  return 101;
}

}  // namespace
}  // namespace pdfworker

int main() {
  // A host that closes our standard output must not end the worker.
  std::signal(SIGPIPE, SIG_IGN);
  fcntl(STDOUT_FILENO, F_SETPIPE_SZ, pdfworker::kOutputPipeBytes);  // refused when not a pipe: fine
  pdfworker::keep_freed_memory_for_reuse();
  return pdfworker::start_runtime(pdfworker::run_request_loop);
}
