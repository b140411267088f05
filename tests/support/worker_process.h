#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdfworker::testing {

// The built worker binary, started with pipes on its standard streams, driven as a host does.
class WorkerProcess {
 public:
  // `path_variable` is the PATH the worker sees (nothing: PATH unset); so tests choose whether a
  // tool can be found. `working_directory` empty keeps ours.
  explicit WorkerProcess(std::optional<std::string> path_variable = std::string(),
                         const std::string& working_directory = {});
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // Writes raw bytes to the worker's standard input.
  void write(std::string_view bytes);
  // Writes `line` and a newline.
  void send(std::string_view line) {
    write(line);
    write("\n");
  }
  // The next reply line without its newline; nothing at end of output (or after 60 s).
  std::optional<std::string> read_line();
  // Exactly `count` bytes (fewer only at end of output).
  std::string read_bytes(std::size_t count);
  // Everything until the worker closes its standard output.
  std::string read_to_end();
  // Closes the worker's standard input.
  void close_input();
  // Closes our end of the worker's standard output.
  void close_output();
  // Waits for the worker to end; gives its exit status, or -signal when a signal ended it.
  int wait();

  pid_t pid() const { return pid_; }

 private:
  bool fill();  // reads more output into buffer_; false at end or timeout

  pid_t pid_ = -1;
  int input_fd_ = -1;
  int output_fd_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

// Parses the reply's unsigned member `key` (e.g. "byte_len"); nothing when absent.
std::optional<unsigned long long> reply_number(std::string_view reply, std::string_view key);

}  // namespace pdfworker::testing
