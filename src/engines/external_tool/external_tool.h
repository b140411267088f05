#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engines/pixel_buffer.h"

namespace pdfworker {

// The tool's file name.
inline constexpr const char* kToolFileName = "mutool";

// Largest page count taken from the tool; a larger count is treated as no count, so the
// built-in engine opens the document.
inline constexpr std::uint64_t kMaxToolPageCount = 1'000'000;

// Looks for the tool beside the running executable, then in each PATH entry in order; the
// first candidate that exists (file or directory), exactly as built, or nothing.
std::optional<std::string> find_mutool();

// The page count from the output of the tool's "info" run: the first "Pages:" line whose rest
// is an unsigned decimal number decides; 0, or no such line, gives nothing.
std::optional<std::uint64_t> page_count_from_info_output(std::string_view output);

// Runs `tool_path info -M document_path`; a count above zero (and within kMaxToolPageCount)
// when the tool exits with 0 and reports one, otherwise nothing. A document path that holds a
// line feed or a carriage return gives nothing without running the tool.
std::optional<std::uint64_t> query_page_count(const std::string& tool_path,
                                              const std::string& document_path);

// Dots per inch for a clamped scale: scale * 72 in 32-bit floats, halves away from zero.
std::uint32_t resolution_for_scale(float scale);

// Renders page index `page` (below the count reported at open) with the tool's "draw" run and
// gives BGRA pixels, or the failure text ("mutool exec failed: ...", "mutool failed: ...",
// "png decode failed: ...").
std::variant<PixelBuffer, std::string> render_with_mutool(const std::string& tool_path,
                                                          const std::string& document_path,
                                                          std::uint64_t page, float scale);

}  // namespace pdfworker
