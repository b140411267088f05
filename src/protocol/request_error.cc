#include "protocol/request_error.h"

#include <charconv>

namespace pdfworker {

std::string RequestParseError::description() const {
  if (!position) return message;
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
