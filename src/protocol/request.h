#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/request_error.h"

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

using ParseResult = std::variant<Request, RequestParseError>;

// Reads one request from the trimmed text of a line. The text is read once, front to back;
// the variant that its tag names is then built from the members held aside.
ParseResult parse_request(std::string_view text);

}  // namespace pdfworker
