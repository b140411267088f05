#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pdfworker::fuzzing {

// What a host learns from one reply line.
struct ReplyLine {
  bool is_render = false;
  bool ok = false;
  std::uint64_t pages = 0;     // open replies
  std::uint64_t byte_len = 0;  // render replies: the pixel bytes that follow the line
  std::string error;           // empty when the reply's error is null
};

// Checks that `line` (without its newline) is one compact JSON object in the shape of an open
// or a render reply, with consistent members. Gives the problem found, or "" and fills `reply`.
std::string check_reply_line(std::string_view line, ReplyLine& reply);

}  // namespace pdfworker::fuzzing
