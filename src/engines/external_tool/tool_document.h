#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engines/page_size.h"
#include "engines/pixels/pixel_buffer.h"

namespace pdfworker {

// The tool engine's label in open replies; hosts match it byte for byte.
inline constexpr const char* kToolEngineLabel = "MuPDF";

// A document served by the external tool. Nothing of it is loaded: the tool is run again for
// every render, with the paths kept from the open.
struct ExternalTool {
  std::uint64_t page_count = 0;  // above zero
  std::string tool_path;         // exactly as found at the open
  std::string document_path;     // the open request's path, unchanged

  // One size per page. The tool reports none, so every page is announced as A4 rounded to whole
  // points.
  std::vector<PageSize> collect_page_sizes() const;
  // Renders page `page` at an already clamped scale as BGRA pixels. Gives "page {} >= {}" for a
  // page index not below page_count, without running the tool, and otherwise the failure texts
  // of render_with_mutool.
  std::variant<PixelBuffer, std::string> render(std::uint64_t page, float scale) const;
};

// Looks for the tool and asks it for the page count of `document_path`: the document when a
// tool is found and reports a count above zero, otherwise nothing, and nothing of the attempt is
// kept.
std::optional<ExternalTool> open_tool_document(const std::string& document_path);

}  // namespace pdfworker
