#include "engines/external_tool/page_count.h"

#include <array>
#include <limits>
#include <variant>

#include "platform/process.h"
#include "text/utf8.h"

namespace pdfworker {
namespace {

constexpr std::string_view kPagesPrefix = "Pages:";

// An unsigned decimal: at most one leading '+', then one or more ASCII digits, at most 2^64 - 1.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The number of a "Pages:" line, or nothing when the line is no such line.
std::optional<std::uint64_t> pages_in_line(std::string_view line) {
  const std::string_view trimmed = trim_whitespace(line);
  if (!trimmed.starts_with(kPagesPrefix)) return std::nullopt;
  return unsigned_decimal(trim_whitespace(trimmed.substr(kPagesPrefix.size())));
}

}  // namespace

std::optional<std::uint64_t> page_count_from_info_output(std::string_view output) {
  const std::string text = text_from_bytes_lossy(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    // A carriage return ends nothing by itself; only the one right before a newline goes.
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (std::optional<std::uint64_t> pages = pages_in_line(line)) {
      // The first number decides; 0 is no count.
      if (*pages == 0) return std::nullopt;
      return pages;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> query_page_count(const std::string& tool_path,
                                              const std::string& document_path) {
  // The tool's output begins with the document's path, so a path holding a line break could
  // bring in a "Pages:" line of its own: no count is trusted for it, and the tool is not run.
  if (document_path.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  const std::array<std::string, 3> arguments = {"info", "-M", document_path};
  auto run = run_and_capture_output(tool_path, arguments);
  const CapturedOutput* output = std::get_if<CapturedOutput>(&run);
  if (output == nullptr || output->exit_code != 0) return std::nullopt;
  std::optional<std::uint64_t> pages = page_count_from_info_output(output->standard_output);
  // A larger count would need a size list of that many entries; the built-in engine opens such
  // a document instead.
  if (pages && *pages > kMaxToolPageCount) return std::nullopt;
  return pages;
}

}  // namespace pdfworker
