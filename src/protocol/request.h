#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pdfworker {

// The three requests a line can hold, tagged on the wire by "cmd".
struct Open {
  std::string path;
  bool operator==(const Open&) const = default;
};
struct Render {
  std::uint64_t page = 0;  // page index from 0
  float scale = 1.0f;      // as sent; clamped only when rendering
  bool operator==(const Render&) const = default;
};
struct Quit {
  bool operator==(const Quit&) const = default;
};
using Request = std::variant<Open, Render, Quit>;

// The reader's failure: a message and, for faults found while reading the text, where.
struct RequestParseError {
  struct Position {
    std::uint64_t line = 1;
    std::uint64_t column = 0;  // bytes from the start of the line, the faulty byte included
  };
  std::string message;
  std::optional<Position> position;

  // "{message}" or "{message} at line {line} column {column}".
  std::string description() const;
};

using ParseResult = std::variant<Request, RequestParseError>;

// Reads one request from the trimmed text of a line in a single pass.
ParseResult parse_request(std::string_view text);

}  // namespace pdfworker
