#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace pdfworker {

// Decoded images (and the decoder's working memory) must fit in this many bytes.
inline constexpr std::size_t kPngMemoryLimit = std::size_t{512} << 20;

// An image as 8-bit RGBA with straight alpha, width * height * 4 bytes, top row first.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::unique_ptr<std::uint8_t[]> pixels;
};

// Decodes PNG bytes and converts them to 8-bit RGBA. On failure gives the decoder's description
// (the text after "png decode failed: "), e.g. "unexpected end of file".
std::variant<RgbaImage, std::string> decode_png_to_rgba8(std::string_view png_bytes);

}  // namespace pdfworker
