#include "engines/pixels/pixel_buffer.h"

#include <bit>
#include <cstring>
#include <utility>

namespace pdfworker {

PixelBuffer::PixelBuffer(std::uint32_t width, std::uint32_t height,
                         std::unique_ptr<std::uint8_t[]> bytes)
    : width_(width), height_(height), bytes_(std::move(bytes)) {}

static_assert(std::endian::native == std::endian::little, "pixel swap assumes little-endian");

// Both loops work on whole 32-bit pixels so that the compiler vectorises them.
void rgba_to_bgra(std::span<const std::uint8_t> rgba, std::uint8_t* bgra) {
  const std::size_t pixels = rgba.size() / 4;
  const std::uint8_t* in = rgba.data();
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint32_t p;
    std::memcpy(&p, in + 4 * i, 4);
    // Little-endian: byte 0 (red) is the low byte; exchange bytes 0 and 2.
    p = (p & 0xff00ff00u) | ((p & 0x000000ffu) << 16) | ((p & 0x00ff0000u) >> 16);
    std::memcpy(bgra + 4 * i, &p, 4);
  }
}

void rgba_to_bgra(std::span<std::uint8_t> pixels) { rgba_to_bgra(pixels, pixels.data()); }

void composite_onto_white(std::span<std::uint8_t> pixels) {
  std::uint8_t* data = pixels.data();
  const std::size_t count = pixels.size() / 4;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t p;
    std::memcpy(&p, data + 4 * i, 4);
    // Premultiplied colour never exceeds alpha, so adding 255 - a to every byte cannot carry.
    const std::uint32_t missing = 255u - (p >> 24);
    p += missing * 0x01010101u;
    std::memcpy(data + 4 * i, &p, 4);
  }
}

}  // namespace pdfworker
