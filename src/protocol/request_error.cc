/*
 * Places a parse fault by line and column in the request text, and renders the message with that
 * place in the fixed form that hosts match.
 */
#include "protocol/request_error.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace pdfworker {

RequestParseError RequestParseError::in_text(std::string message, std::string_view text,
                                             std::size_t end) {
  const std::string_view before = text.substr(0, end);
  Position position;
  position.line = 1 + static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_line_feed = before.rfind('\n');
  position.column = last_line_feed == std::string_view::npos ? end : end - last_line_feed - 1;
  return RequestParseError{std::move(message), position};
}

// "{message} at line {line} column {column}": hosts match this form byte for byte.
std::string RequestParseError::description() const {
  if (!position) return message;
  // Twenty-four bytes hold any uint64 in decimal, which has at most twenty digits.
  char line[24];
  char column[24];
  const auto line_end = std::to_chars(line, line + sizeof line, position->line).ptr;
  const auto column_end = std::to_chars(column, column + sizeof column, position->column).ptr;
  std::string text;
  text.reserve(message.size() + 32);
  text.append(message)
      .append(" at line ")
      .append(line, line_end)
      .append(" column ")
      .append(column, column_end);
  return text;
}

}  // namespace pdfworker
