#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace pdfworker {

// The pixels sent after a successful render reply: width * height pixels of blue, green, red,
// alpha, top row first, rows without gaps.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  // Takes over `bytes`, which must hold width * height * 4 bytes.
  PixelBuffer(std::uint32_t width, std::uint32_t height, std::unique_ptr<std::uint8_t[]> bytes);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint64_t byte_len() const { return std::uint64_t{width_} * height_ * 4; }
  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }

 private:
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::unique_ptr<std::uint8_t[]> bytes_;
};

// Copy form: writes the RGBA pixels of `rgba` to `bgra` (same length) as BGRA.
void rgba_to_bgra(std::span<const std::uint8_t> rgba, std::uint8_t* bgra);
// In-place form: exchanges red and blue in every 4-byte group of `pixels`.
void rgba_to_bgra(std::span<std::uint8_t> pixels);

// Composites premultiplied pixels (colour channels first, alpha last) over opaque white, so that
// every alpha becomes 255: each channel c of a pixel with alpha a becomes c + 255 - a.
void composite_onto_white(std::span<std::uint8_t> pixels);

}  // namespace pdfworker
