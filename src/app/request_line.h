#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pdfworker {

class InputReader;

// Longest request line served; a longer one is read to its end, dropped and answered with an
// invalid-request reply.
inline constexpr std::size_t kMaxRequestLineBytes = std::size_t{1} << 20;

// What a line of input is to the request loop.
enum class LineKind {
  kRequest,      // text to parse
  kBlank,        // empty or white space only (the characters trim_whitespace removes), at any
                 // length: no reply
  kTooLong,      // longer than the limit and not blank: read to its end and dropped
  kEnd,          // end of input, nothing read
  kReadError,    // the input failed; bytes that came before the failure are not served
  kInvalidUtf8,  // not valid UTF-8, at any length
};

struct RequestLine {
  LineKind kind;
  std::string_view text;  // kRequest: the line without white space at either end, in `line`
};

// Reads the next line of `input`, up to and including its newline or to the end of input, and
// appends it to `line`. A line longer than `max_line_bytes` (the newline not counted) is not
// kept: it is read to its end, its UTF-8 and its white space checked as its bytes pass. A line
// that is too long or not valid UTF-8 leaves `line` as it was.
RequestLine read_request_line(InputReader& input, std::string& line, std::size_t max_line_bytes);

}  // namespace pdfworker
