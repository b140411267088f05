#include "app/request_line.h"

#include "platform/fd_streams.h"
#include "text/utf8.h"

namespace pdfworker {

RequestLine read_request_line(InputReader& input, std::string& line, std::size_t max_line_bytes) {
  const std::size_t old_size = line.size();
  bool read_anything = false;
  bool too_long = false;
  // Once a line is too long its bytes are only checked as they pass, never held: an endless
  // line must not exhaust memory.
  Utf8Validator dropped_utf8;
  BlankTextTracker dropped_blank;
  const auto drop = [&](std::string_view bytes) {
    dropped_utf8.feed(bytes);
    dropped_blank.feed(bytes);
  };

  InputReader::ReadStatus status;
  std::string_view piece;
  while ((status = input.read_to_newline(piece)) == InputReader::ReadStatus::kBytes) {
    read_anything = true;
    const bool at_newline = piece.back() == '\n';
    if (!too_long) {
      const std::size_t content = (line.size() - old_size) + piece.size() - (at_newline ? 1 : 0);
      if (content <= max_line_bytes) {
        line.append(piece);
        if (at_newline) break;
        continue;
      }
      too_long = true;
      drop(std::string_view(line).substr(old_size));
      line.resize(old_size);
    }
    drop(piece);
    if (at_newline) break;
  }

  const bool failed = status == InputReader::ReadStatus::kError;
  if (too_long) {
    if (failed) return {LineKind::kReadError, {}};
    if (!dropped_utf8.complete()) return {LineKind::kInvalidUtf8, {}};
    return {dropped_blank.blank() ? LineKind::kBlank : LineKind::kTooLong, {}};
  }
  const std::string_view appended = std::string_view(line).substr(old_size);
  if (!is_valid_utf8(appended)) {
    line.resize(old_size);
    return {failed ? LineKind::kReadError : LineKind::kInvalidUtf8, {}};
  }
  if (failed) return {LineKind::kReadError, {}};
  if (!read_anything) return {LineKind::kEnd, {}};
  // The newline, and a carriage return before it, go with the trim.
  const std::string_view text = trim_whitespace(appended);
  return {text.empty() ? LineKind::kBlank : LineKind::kRequest, text};
}

}  // namespace pdfworker
