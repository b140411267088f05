#include "engines/external_tool/render_with_mutool.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>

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

namespace {

// The tool's standard output as the decoder reads it, while the tool is still writing.
class ToolOutputSource final : public PngByteSource {
 public:
  explicit ToolOutputSource(ProcessRun& run) : run_(run) {}
  std::size_t read(void* buffer, std::size_t capacity) noexcept override {
    return run_.read_output(buffer, capacity);
  }

 private:
  ProcessRun& run_;
};

}  // namespace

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
    // The prefixes "mutool exec failed: ", "mutool failed: " and "png decode failed: " are
    // matched by hosts byte for byte.
    ProcessRun run;
    if (std::optional<std::string> failure = run.start(tool_path, arguments)) {
      return "mutool exec failed: " + *failure;
    }
    // Decoding while the tool still draws and compresses hides most of the decoding time.
    ToolOutputSource source(run);
    auto decoded = decode_png_stream_to_rgba8(source);
    // Whatever the decoder left (all of it after a failure) is read and dropped, so the tool
    // never blocks on a full pipe and its exit code is known before the image is trusted.
    auto finished = run.finish(ProcessRun::RestOfOutput::kDiscard);
    if (const auto* failure = std::get_if<std::string>(&finished)) {
      return "mutool exec failed: " + *failure;
    }
    const CapturedOutput& output = std::get<CapturedOutput>(finished);
    if (output.exit_code != 0) {
      return "mutool failed: " + text_from_bytes_lossy(output.standard_error);
    }
    if (auto* failure = std::get_if<std::string>(&decoded)) {
      return "png decode failed: " + *failure;
    }
    image = std::move(std::get<RgbaImage>(decoded));
  }
  // The child was reaped and its pipes closed by finish(); the run's read buffer and the tool's
  // standard error went at the end of the block, so only the image is held from here on.

  const std::size_t length = std::size_t{image.width} * image.height * 4;
  rgba_to_bgra(std::span<std::uint8_t>(image.pixels.get(), length));
  return PixelBuffer(image.width, image.height, std::move(image.pixels));
}

}  // namespace pdfworker
