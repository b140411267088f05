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

// Reads the file named `path` whole. On failure gives the description that follows the
// read-failure prefix: os_error_text of the failing call, "out of memory", or the fixed text for
// a path holding U+0000.
std::variant<FileBytes, std::string> read_whole_file(const std::string& path);

}  // namespace pdfworker
