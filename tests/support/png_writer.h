#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pdfworker::testing {

// PNG colour types by their numbers in the IHDR chunk.
enum class PngColorType : std::uint8_t {
  kGrey = 0,
  kRgb = 2,
  kIndexed = 3,
  kGreyAlpha = 4,
  kRgba = 6,
};

// A PNG image to encode, described sample by sample so that any colour type and bit depth can
// be written exactly.
struct PngImageSpec {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PngColorType color_type = PngColorType::kRgba;
  std::uint8_t bit_depth = 8;
  bool interlaced = false;
  // One value per sample in the colour type's channel order (indexed: the palette index), rows
  // top to bottom; each value must fit in bit_depth bits.
  std::vector<std::uint16_t> samples = {};
  // PLTE entries (red, green, blue); written when not empty.
  std::vector<std::array<std::uint8_t, 3>> palette = {};
  // tRNS contents, written when not empty: {grey key}, {red, green, blue key}, or one alpha per
  // palette entry (fewer entries than the palette is allowed).
  std::vector<std::uint16_t> transparency = {};
};

// Encodes `spec` with libspng. Fails the current test and gives "" when libspng refuses it.
std::string encode_png(const PngImageSpec& spec);

// The 8-byte PNG signature.
std::string png_signature();

// One chunk: big-endian length, type, data, CRC of type and data.
std::string png_chunk(std::string_view type, std::string_view data);

// The 13 data bytes of an IHDR chunk.
std::string png_ihdr_data(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
                          PngColorType color_type, bool interlaced);

// Offset of the first chunk of `type` (at its length field), or std::string::npos.
std::size_t find_png_chunk(std::string_view png, std::string_view type);

}  // namespace pdfworker::testing
