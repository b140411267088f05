#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "worker_client/child_process.h"

namespace pdfworker::bench {

// Reads and writes of pixel data go in pieces of this size, as a host reads them.
inline constexpr std::size_t kPieceSize = client::kReadPieceBytes;

// Monotonic clock in nanoseconds.
std::int64_t now_ns();

// Enlarges a pipe to kPieceSize (best effort: a smaller system limit leaves it as it was).
void enlarge_pipe(int fd);

// Writes all of `data`; false on a failure.
using client::write_all;

// Reads to the end of input in kPieceSize pieces into `scratch` (resized as needed), keeping
// nothing; gives the byte count, or -1 on a read error.
std::int64_t drain(int fd, std::vector<char>& scratch);

}  // namespace pdfworker::bench
