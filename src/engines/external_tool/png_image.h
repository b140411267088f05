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

// A forward-only source of PNG bytes, such as a pipe that is still being written.
class PngByteSource {
 public:
  virtual ~PngByteSource() = default;
  // Copies up to `capacity` bytes (at least one while any are left) into `buffer`; 0 at the end
  // of the stream. Must not throw: the decoder calls it from C code.
  virtual std::size_t read(void* buffer, std::size_t capacity) noexcept = 0;
};

// Decodes a PNG image pulled from `source` as it arrives and converts it to 8-bit RGBA. Reads
// on past the image to the end chunk. On failure gives the decoder's description, as below.
std::variant<RgbaImage, std::string> decode_png_stream_to_rgba8(PngByteSource& source);

// Decodes PNG bytes and converts them to 8-bit RGBA. On failure gives the decoder's description
// (the text after "png decode failed: "), e.g. "unexpected end of file".
std::variant<RgbaImage, std::string> decode_png_to_rgba8(std::string_view png_bytes);

}  // namespace pdfworker
