#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pdfworker {

// The request reader's failure: a message and, for faults found while reading the text, where.
struct RequestParseError {
  struct Position {
    std::uint64_t line = 1;
    std::uint64_t column = 0;  // bytes from the start of the line, the faulty byte included
  };
  std::string message;
  std::optional<Position> position;

  // A fault found while reading `text`, placed after its first `end` bytes.
  static RequestParseError in_text(std::string message, std::string_view text, std::size_t end);

  // "{message}" or "{message} at line {line} column {column}".
  std::string description() const;
};

}  // namespace pdfworker
