#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pdfworker::bench {

// Reads and writes of pixel data go in pieces of this size, as a host reads them.
inline constexpr std::size_t kPieceSize = std::size_t{1} << 20;

// Monotonic clock in nanoseconds.
std::int64_t now_ns();

// Enlarges a pipe to kPieceSize (best effort: a smaller system limit leaves it as it was).
void enlarge_pipe(int fd);

// A child process whose standard input (optional) and output are pipes held by us.
struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;  // -1 when the child reads /dev/null
  int stdout_fd = -1;
};

// Starts `argv[0]` (a full path) with the environment `env` ("NAME=value" entries); its
// standard error goes to /dev/null. Gives nothing when the start fails.
std::optional<Child> spawn_child(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env, bool pipe_stdin);

// Closes our ends and reaps the child; its exit status, or -1 for a signal or a wait failure.
int finish_child(Child& child);

// Writes all of `data`; false on a failure.
bool write_all(int fd, const void* data, std::size_t size);

// Reads to the end of input in kPieceSize pieces into `scratch` (resized as needed), keeping
// nothing; gives the byte count, or -1 on a read error.
std::int64_t drain(int fd, std::vector<char>& scratch);

// VmHWM of a live process in KiB, from /proc/<pid>/status.
std::optional<std::uint64_t> peak_resident_kib(pid_t pid);

// The current environment with PATH replaced by `path_value`.
std::vector<std::string> environment_with_path(const std::string& path_value);

}  // namespace pdfworker::bench
