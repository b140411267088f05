#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pdfworker {

// Largest page count taken from the tool; a larger count is treated as no count, so the
// built-in engine opens the document.
inline constexpr std::uint64_t kMaxToolPageCount = 1'000'000;

// Runs `tool_path info -M document_path`; a count above zero (and within kMaxToolPageCount)
// when the tool exits with 0 and reports one, otherwise nothing. A document path that holds a
// line feed or a carriage return gives nothing without running the tool.
std::optional<std::uint64_t> query_page_count(const std::string& tool_path,
                                              const std::string& document_path);

// The page count from the output of the tool's "info" run: the first "Pages:" line whose rest
// is an unsigned decimal number decides; 0, or no such line, gives nothing.
std::optional<std::uint64_t> page_count_from_info_output(std::string_view output);

}  // namespace pdfworker
