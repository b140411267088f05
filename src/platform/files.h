#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <variant>

namespace pdfworker {

// The whole content of a file, in one allocation of exactly its size.
struct FileBytes {
  std::unique_ptr<unsigned char[]> data;
  std::size_t size = 0;
};

// Largest content taken from a file whose size is not known before it is read (a FIFO, a
// character device, a /proc file); beyond it the read fails as memory that cannot be had. No
// real document comes through such a path at this size, and /dev/zero must not use up memory.
inline constexpr std::size_t kMaxUnsizedFileBytes = std::size_t{1} << 30;

// Reads the file named `path` whole: a regular file in one allocation of its size, any other
// up to `unsized_limit` bytes. On failure gives the description that follows the read-failure
// prefix: os_error_text of the failing call, "out of memory" (also past `unsized_limit`), or the
// fixed text for a path holding U+0000.
std::variant<FileBytes, std::string> read_whole_file(
    const std::string& path, std::size_t unsized_limit = kMaxUnsizedFileBytes);

}  // namespace pdfworker
