// parse_request on the lines the loop would hand it: valid UTF-8, no line feed, trimmed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_check.h"
#include "protocol/request.h"
#include "text/utf8.h"

namespace pdfworker {
namespace {

void check_line(std::string_view line) {
  if (!is_valid_utf8(line)) return;  // the loop ends before parsing such a line
  std::string_view text = trim_whitespace(line);
  if (text.empty()) return;  // blank lines are never parsed

  ParseResult result = parse_request(text);
  if (const auto* error = std::get_if<RequestParseError>(&result)) {
    std::string description = error->description();
    FUZZ_CHECK(!description.empty(), "a parse failure needs a description");
    FUZZ_CHECK(is_valid_utf8(description), "the description goes into a JSON reply");
    if (error->position) FUZZ_CHECK(error->position->line >= 1, "lines count from 1");
    // The reader keeps no state between lines.
    ParseResult second = parse_request(text);
    const auto* again = std::get_if<RequestParseError>(&second);
    FUZZ_CHECK(again != nullptr && again->description() == description, "parsed differently twice");
    return;
  }
  const Request& request = std::get<Request>(result);
  if (const auto* open = std::get_if<Open>(&request)) {
    FUZZ_CHECK(is_valid_utf8(open->path), "a path read from valid UTF-8 is text");
  }
  ParseResult again = parse_request(text);
  FUZZ_CHECK(std::holds_alternative<Request>(again) && std::get<Request>(again) == request,
             "parsed differently twice");
}

}  // namespace
}  // namespace pdfworker

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Each line of the input is one request line, as the loop splits them.
  while (true) {
    std::size_t newline = input.find('\n');
    pdfworker::check_line(input.substr(0, newline));
    if (newline == std::string_view::npos) break;
    input.remove_prefix(newline + 1);
  }
  return 0;
}
