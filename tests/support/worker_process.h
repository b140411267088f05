#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "worker_client/child_process.h"

namespace pdfworker::testing {

// The built worker binary, started with pipes on its standard streams, driven as a host does.
// Every wait for output is bounded; a wait that runs out fails the test.
class WorkerProcess {
 public:
  // `path_variable` is the PATH the worker sees (nothing: PATH unset); so tests choose whether a
  // tool can be found. `working_directory` empty keeps ours.
  explicit WorkerProcess(std::optional<std::string> path_variable = std::string(),
                         const std::string& working_directory = {});

  // Writes raw bytes to the worker's standard input.
  void write(std::string_view bytes);
  // Writes `line` and a newline.
  void send(std::string_view line);
  // The next reply line without its newline; nothing at end of output (or after 60 s).
  std::optional<std::string> read_line();
  // Exactly `count` bytes (fewer only at end of output).
  std::string read_bytes(std::size_t count);
  // Everything until the worker closes its standard output.
  std::string read_to_end();
  // Closes the worker's standard input.
  void close_input() { child_.close_input(); }
  // Closes our end of the worker's standard output.
  void close_output() { child_.close_output(); }
  // Waits for the worker to end; gives its exit status, or -signal when a signal ended it.
  int wait();

  pid_t pid() const { return child_.pid(); }

 private:
  client::ChildProcess child_;
};

}  // namespace pdfworker::testing
