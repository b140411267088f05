#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include "engines/external_tool/external_tool.h"
#include "engines/external_tool/png_image.h"
#include "platform/process.h"
#include "text/utf8.h"

namespace pdfworker {

std::uint32_t resolution_for_scale(float scale) {
  // Float product on purpose: 0.4f * 72 is 28.800001f, and 2.7f * 72 is 194.40001f.
  const float dots = std::round(scale * 72.0f);
  if (!(dots > 0.0f)) return 0;  // negative, zero or NaN
  if (dots >= 4294967296.0f) return 4294967295u;
  return static_cast<std::uint32_t>(dots);
}

std::variant<PixelBuffer, std::string> render_with_mutool(const std::string& tool_path,
                                                          const std::string& document_path,
                                                          std::uint64_t page, float scale) {
  RgbaImage image;
  {
    const std::array<std::string, 10> arguments = {
        "draw",        "-q",
        "-F",          "png",
        "-r",          std::to_string(resolution_for_scale(scale)),
        "-o",          "-",
        document_path, std::to_string(page + 1)};
    auto run = run_tool_and_capture_output(tool_path, arguments);
    if (const auto* failure = std::get_if<std::string>(&run)) {
      return "mutool exec failed: " + *failure;
    }
    const ToolOutput& output = std::get<ToolOutput>(run);
    if (output.exit_code != 0) {
      return "mutool failed: " + text_from_bytes_lossy(output.standard_error);
    }
    auto decoded = decode_png_to_rgba8(output.standard_output);
    if (auto* failure = std::get_if<std::string>(&decoded)) {
      return "png decode failed: " + *failure;
    }
    image = std::move(std::get<RgbaImage>(decoded));
  }  // The captured outputs go here, before the pixels are handed on.

  const std::size_t length = std::size_t{image.width} * image.height * 4;
  rgba_to_bgra(std::span<std::uint8_t>(image.pixels.get(), length));
  return PixelBuffer(image.width, image.height, std::move(image.pixels));
}

}  // namespace pdfworker
