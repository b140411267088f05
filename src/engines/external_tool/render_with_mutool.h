#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "engines/pixels/pixel_buffer.h"

namespace pdfworker {

// Renders page index `page` (below the count reported at open) with the tool's "draw" run and
// gives BGRA pixels, or the failure text ("mutool exec failed: ...", "mutool failed: ...",
// "png decode failed: ...").
std::variant<PixelBuffer, std::string> render_with_mutool(const std::string& tool_path,
                                                          const std::string& document_path,
                                                          std::uint64_t page, float scale);

// Dots per inch for a clamped scale: scale * 72 in 32-bit floats, halves away from zero.
std::uint32_t resolution_for_scale(float scale);

}  // namespace pdfworker
