/*
 * Checks decode_png_to_rgba8, which turns a whole PNG held in a string into an RgbaImage of 8-bit
 * RGBA pixels or an error text, and decode_png_stream_to_rgba8, which does the same while pulling
 * bytes from a PngByteSource. Test images come from encode_png, so each conversion case pairs a
 * PngImageSpec with the exact bytes the decode must give. Damaged files are made by cutting,
 * rebuilding or flipping one bit of an encoded file. decoded_pixels and decode_failure unpack the
 * variant result, patterned fills specs with samples, and PieceSource feeds streams in fixed-size
 * pieces so read boundaries can be shown not to change the outcome.
 */
#include "engines/external_tool/png_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/png_writer.h"

namespace pdfworker {
namespace {

using testing::encode_png;
using testing::find_png_chunk;
using testing::png_chunk;
using testing::png_ihdr_data;
using testing::png_signature;
using testing::PngColorType;
using testing::PngImageSpec;

using Bytes = std::vector<std::uint8_t>;

// Signature, IHDR length and type, then 12 bytes of header data before the interlace method.
constexpr std::size_t kIhdrInterlaceOffset = 8 + 8 + 12;

// The decoded pixels, or an empty list after failing the test with the decoder's text.
Bytes decoded_pixels(const std::string& png, std::uint32_t width, std::uint32_t height) {
  auto result = decode_png_to_rgba8(png);
  if (const auto* failure = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << "decode failed: " << *failure;
    // The empty result makes the caller's comparison fail as well, which is why the interlace test
    // asserts that its expected side is non-empty.
    return {};
  }
  const RgbaImage& image = std::get<RgbaImage>(result);
  EXPECT_EQ(image.width, width);
  EXPECT_EQ(image.height, height);
  const std::uint8_t* begin = image.pixels.get();
  // The byte count comes from the decoded image's own size, widened to size_t before multiplying
  // so large sizes cannot wrap 32-bit arithmetic; a 3 x 2 image copies 3 × 2 × 4 = 24 bytes.
  return Bytes(begin, begin + std::size_t{image.width} * image.height * 4);
}

std::string decode_failure(const std::string& png) {
  auto result = decode_png_to_rgba8(png);
  // A success returns a sentinel text, so comparing it with an expected error fails with a
  // readable value.
  if (std::holds_alternative<RgbaImage>(result)) return "(decoded without failure)";
  return std::get<std::string>(result);
}

// Reads the four bytes at the chunk's offset as a big-endian length. The unsigned char cast stops
// bytes of 0x80 and up from sign-extending, and bytes 00 00 20 00 give 8192.
std::uint32_t chunk_length(const std::string& png, std::size_t chunk) {
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(png[chunk + i]);
  return length;
}

// A spec for encode_png and the exact RGBA bytes, four per pixel, that its decode must give.
struct ConversionCase {
  const char* name;
  PngImageSpec spec;
  Bytes rgba;
};

// Expected values follow the conversion rules: low grey depths scaled by 255/85/17, 16-bit
// samples as (s + 128) / 257, tRNS keys compared on the original samples, palette alpha from
// tRNS with 255 past its entries, straight alpha.
const ConversionCase kConversionCases[] = {
    {"grey 1-bit, rows padded to bytes",
     {.width = 3,
      .height = 2,
      .color_type = PngColorType::kGrey,
      .bit_depth = 1,
      .samples = {0, 1, 0, 1, 1, 0}},
     {0,   0,   0,   255, 255, 255, 255, 255, 0, 0, 0, 255,  //
      255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255}},
    {"grey 1-bit with key 0",
     {.width = 2,
      .height = 1,
      .color_type = PngColorType::kGrey,
      .bit_depth = 1,
      .samples = {0, 1},
      .transparency = {0}},
     {0, 0, 0, 0, 255, 255, 255, 255}},
    {"grey 2-bit",
     {.width = 4,
      .height = 1,
      .color_type = PngColorType::kGrey,
      .bit_depth = 2,
      .samples = {0, 1, 2, 3}},
     {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}},
    {"grey 2-bit with key 2",
     {.width = 4,
      .height = 1,
      .color_type = PngColorType::kGrey,
      .bit_depth = 2,
      .samples = {0, 1, 2, 3},
      .transparency = {2}},
     {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 0, 255, 255, 255, 255}},
    {"grey 4-bit",
     {.width = 3,
      .height = 1,
      .color_type = PngColorType::kGrey,
      .bit_depth = 4,
      .samples = {0, 7, 15}},
     {0, 0, 0, 255, 119, 119, 119, 255, 255, 255, 255, 255}},
    {"grey 4-bit with key 7",
     {.width = 3,
      .height = 1,
      .color_type = PngColorType::kGrey,
      .bit_depth = 4,
      .samples = {0, 7, 15},
      .transparency = {7}},
     {0, 0, 0, 255, 119, 119, 119, 0, 255, 255, 255, 255}},
    {"grey 8-bit",
     {.width = 3,
      .height = 1,
      .color_type = PngColorType::kGrey,
      .bit_depth = 8,
      .samples = {0, 100, 255}},
     {0, 0, 0, 255, 100, 100, 100, 255, 255, 255, 255, 255}},
    {"grey 8-bit with key 100",
     {.width = 3,
      .height = 1,
      .color_type = PngColorType::kGrey,
      .bit_depth = 8,
      .samples = {0, 100, 255},
      .transparency = {100}},
     {0, 0, 0, 255, 100, 100, 100, 0, 255, 255, 255, 255}},
    {"grey 16-bit rounds to nearest",
     {.width = 5,
      .height = 1,
      .color_type = PngColorType::kGrey,
      .bit_depth = 16,
      .samples = {0, 128, 129, 32768, 65535}},
     {0, 0, 0, 255, 0, 0, 0, 255, 1, 1, 1, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
    {"grey 16-bit key compared at 16 bits",
     {.width = 2,
      .height = 2,
      .color_type = PngColorType::kGrey,
      .bit_depth = 16,
      .samples = {0x1280, 0x12FF, 65535, 0x1280},
      .transparency = {0x1280}},
     {18, 18, 18, 0, 19, 19, 19, 255,  //
      255, 255, 255, 255, 18, 18, 18, 0}},
    {"truecolour 8-bit",
     {.width = 2,
      .height = 2,
      .color_type = PngColorType::kRgb,
      .bit_depth = 8,
      .samples = {10, 20, 30, 40, 50, 60, 40, 50, 61, 255, 0, 128}},
     {10, 20, 30, 255, 40, 50, 60, 255, 40, 50, 61, 255, 255, 0, 128, 255}},
    {"truecolour 8-bit key needs all three samples",
     {.width = 2,
      .height = 2,
      .color_type = PngColorType::kRgb,
      .bit_depth = 8,
      .samples = {10, 20, 30, 40, 50, 60, 40, 50, 61, 255, 0, 128},
      .transparency = {40, 50, 60}},
     {10, 20, 30, 255, 40, 50, 60, 0, 40, 50, 61, 255, 255, 0, 128, 255}},
    {"truecolour 16-bit",
     {.width = 2,
      .height = 1,
      .color_type = PngColorType::kRgb,
      .bit_depth = 16,
      .samples = {65535, 129, 128, 32768, 0, 257}},
     {255, 1, 0, 255, 128, 0, 1, 255}},
    {"truecolour 16-bit key compared at 16 bits",
     {.width = 2,
      .height = 1,
      .color_type = PngColorType::kRgb,
      .bit_depth = 16,
      .samples = {0x1280, 0x1281, 5, 0x1280, 0x1281, 6},
      .transparency = {0x1280, 0x1281, 5}},
     {18, 18, 0, 0, 18, 18, 0, 255}},
    {"indexed 1-bit, one tRNS entry",
     {.width = 3,
      .height = 2,
      .color_type = PngColorType::kIndexed,
      .bit_depth = 1,
      .samples = {0, 1, 0, 1, 1, 0},
      .palette = {{10, 20, 30}, {40, 50, 60}},
      .transparency = {77}},
     {10, 20, 30, 77,  40, 50, 60, 255, 10, 20, 30, 77,  //
      40, 50, 60, 255, 40, 50, 60, 255, 10, 20, 30, 77}},
    {"indexed 2-bit, two tRNS entries",
     {.width = 4,
      .height = 1,
      .color_type = PngColorType::kIndexed,
      .bit_depth = 2,
      .samples = {0, 1, 2, 3},
      .palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}},
      .transparency = {0, 128}},
     {1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255, 10, 11, 12, 255}},
    {"indexed 4-bit, one tRNS entry",
     {.width = 3,
      .height = 1,
      .color_type = PngColorType::kIndexed,
      .bit_depth = 4,
      .samples = {2, 1, 0},
      .palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}},
      .transparency = {200}},
     {7, 8, 9, 255, 4, 5, 6, 255, 1, 2, 3, 200}},
    {"indexed 8-bit, two tRNS entries",
     {.width = 3,
      .height = 1,
      .color_type = PngColorType::kIndexed,
      .bit_depth = 8,
      .samples = {0, 1, 2},
      .palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}},
      .transparency = {1, 2}},
     {1, 2, 3, 1, 4, 5, 6, 2, 7, 8, 9, 255}},
    {"indexed 8-bit without tRNS",
     {.width = 2,
      .height = 1,
      .color_type = PngColorType::kIndexed,
      .bit_depth = 8,
      .samples = {1, 0},
      .palette = {{1, 2, 3}, {4, 5, 6}}},
     {4, 5, 6, 255, 1, 2, 3, 255}},
    {"grey with alpha 8-bit, not premultiplied",
     {.width = 2,
      .height = 1,
      .color_type = PngColorType::kGreyAlpha,
      .bit_depth = 8,
      .samples = {50, 128, 255, 0}},
     {50, 50, 50, 128, 255, 255, 255, 0}},
    {"grey with alpha 16-bit",
     {.width = 1,
      .height = 2,
      .color_type = PngColorType::kGreyAlpha,
      .bit_depth = 16,
      .samples = {32768, 65535, 129, 128}},
     {128, 128, 128, 255, 1, 1, 1, 0}},
    {"RGBA 8-bit, not premultiplied",
     {.width = 1,
      .height = 2,
      .color_type = PngColorType::kRgba,
      .bit_depth = 8,
      .samples = {200, 100, 50, 128, 1, 2, 3, 0}},
     {200, 100, 50, 128, 1, 2, 3, 0}},
    {"RGBA 16-bit",
     {.width = 1,
      .height = 2,
      .color_type = PngColorType::kRgba,
      .bit_depth = 16,
      .samples = {65535, 129, 128, 32768, 0, 257, 385, 65406}},
     {255, 1, 0, 128, 0, 1, 1, 254}},
};

// Worked values: a 4-bit grey 7 scales to 7 × 17 = 119 and a 2-bit 2 to 2 × 85 = 170. A 16-bit 128
// gives (128 + 128) / 257 = 0, but 129 gives 257 / 257 = 1. In the two-entry tRNS case, indexes 2
// and 3 lie past its entries and keep alpha 255.
TEST(DecodePngToRgba8, ConvertsEveryColourTypeAndDepth) {
  for (const ConversionCase& c : kConversionCases) {
    SCOPED_TRACE(c.name);
    const std::string png = encode_png(c.spec);
    // Keys are matched before narrowing. In the truecolour 16-bit key case, both pixels narrow to
    // 18, 18, 0, since 0x1280 and 0x1281 give 4864 / 257 and 4865 / 257, both 18, and blue 5 or 6
    // gives 0. Only the pixel whose 16-bit values equal the key turns transparent.
    EXPECT_EQ(decoded_pixels(png, c.spec.width, c.spec.height), c.rgba);
  }
}

// Samples of every value range the depth allows, varied enough that every pass differs.
PngImageSpec patterned(PngImageSpec spec, std::size_t channels) {
  // For a palette image the modulus is the palette size, so every index has an entry; otherwise it
  // is the full sample range, 2 values at 1 bit and 65536 at 16 bits.
  const std::uint32_t modulus =
      spec.color_type == PngColorType::kIndexed ? spec.palette.size() : 1u << spec.bit_depth;
  // The caller supplies channels to match the colour type; a 9 x 7 RGBA image needs 9 × 7 × 4 =
  // 252 samples.
  const std::size_t count = std::size_t{spec.width} * spec.height * channels;
  for (std::size_t i = 0; i < count; ++i) {
    // Every result is below the modulus, at most 65536, so it fits uint16_t and the cast loses
    // nothing.
    spec.samples.push_back(static_cast<std::uint16_t>((i * 7919 + i / 3) % modulus));
  }
  // spec arrives by value, so the caller's spec is untouched and samples are appended to whatever
  // it already held.
  return spec;
}

// Each case encodes the same samples plain and interlaced, decodes both and requires identical
// pixels, so de-interlacing is checked against the simpler path.
TEST(DecodePngToRgba8, InterlacedGivesTheSamePixelsAsPlain) {
  struct Case {
    std::string name;
    PngImageSpec spec;
    std::size_t channels;
  };
  std::vector<Case> cases = {
      {"RGBA 8-bit", {.width = 9, .height = 7, .color_type = PngColorType::kRgba}, 4},
      {"RGBA 16-bit",
       {.width = 9, .height = 7, .color_type = PngColorType::kRgba, .bit_depth = 16},
       4},
      {"grey 1-bit",
       {.width = 11, .height = 9, .color_type = PngColorType::kGrey, .bit_depth = 1},
       1},
      {"grey 16-bit with key",
       {.width = 9,
        .height = 7,
        .color_type = PngColorType::kGrey,
        .bit_depth = 16,
        .transparency = {7919}},
       1},
      {"indexed 4-bit with tRNS",
       {.width = 10,
        .height = 9,
        .color_type = PngColorType::kIndexed,
        .bit_depth = 4,
        .palette = {{1, 2, 3}, {40, 50, 60}, {70, 80, 90}, {200, 210, 220}, {9, 9, 9}},
        .transparency = {0, 100}},
       1},
  };
  // One row high leaves the last pass empty, so the decoder reaches the end of the image before
  // the last pass; at 16 bits every width and colour type without a palette.
  const struct {
    const char* name;
    PngColorType color_type;
    std::size_t channels;
  } one_row_layouts[] = {
      {"grey", PngColorType::kGrey, 1},
      {"RGB", PngColorType::kRgb, 3},
      {"grey with alpha", PngColorType::kGreyAlpha, 2},
      {"RGBA", PngColorType::kRgba, 4},
  };
  // Adam7 passes 6, 4 and 2 begin at columns 1, 2 and 4, so at height 1 widths 1 to 17 take each
  // of them from empty to several pixels.
  for (const auto& layout : one_row_layouts) {
    for (std::uint32_t width = 1; width <= 17; ++width) {
      cases.push_back(
          {std::string(layout.name) + " 16-bit, " + std::to_string(width) + " x 1",
           {.width = width, .height = 1, .color_type = layout.color_type, .bit_depth = 16},
           layout.channels});
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PngImageSpec plain = patterned(c.spec, c.channels);
    PngImageSpec interlaced = plain;
    interlaced.interlaced = true;
    const std::string interlaced_png = encode_png(interlaced);
    // The interlace method byte must be 1; otherwise the comparison would decode two plain files
    // and pass without exercising de-interlacing.
    ASSERT_EQ(interlaced_png.at(kIhdrInterlaceOffset), 1) << "fixture is not interlaced";
    const Bytes expected = decoded_pixels(encode_png(plain), plain.width, plain.height);
    // decoded_pixels returns an empty list after a failure; without this check two failed decodes
    // would compare equal and pass.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(decoded_pixels(interlaced_png, plain.width, plain.height), expected);
  }
}

// Expected bytes come straight from the samples: RGBA has four channels and no key, so output
// order equals sample order, and a sample of 32768 narrows to 32896 / 257 = 128.
TEST(DecodePngToRgba8, InterlacedSixteenBitRowsLandInPlace) {
  // The 16-bit path narrows rows itself; check every pixel against the rule, not only against
  // the plain image.
  PngImageSpec spec =
      patterned({.width = 13, .height = 11, .color_type = PngColorType::kRgba, .bit_depth = 16}, 4);
  spec.interlaced = true;
  const std::string png = encode_png(spec);
  ASSERT_EQ(png.at(kIhdrInterlaceOffset), 1) << "fixture is not interlaced";
  Bytes expected;
  for (std::uint16_t sample : spec.samples) {
    expected.push_back(static_cast<std::uint8_t>((sample + 128) / 257));
  }
  EXPECT_EQ(decoded_pixels(png, spec.width, spec.height), expected);
}

// An intact 16 x 16 RGB file with patterned samples, used as the base that the damage cases cut or
// alter.
std::string sample_rgb_png() {
  return encode_png(patterned({.width = 16, .height = 16, .color_type = PngColorType::kRgb}, 3));
}

std::string with_byte_flipped(std::string png, std::size_t offset) {
  // Flipping the lowest bit changes one byte by exactly one; the string is taken by value, so the
  // caller's copy stays intact.
  png[offset] = static_cast<char>(png[offset] ^ 0x01);
  return png;
}

TEST(DecodePngToRgba8, ReportsDamagedInput) {
  const std::string png = sample_rgb_png();
  ASSERT_FALSE(png.empty());
  // The offset found is the start of the chunk's length field, as chunk_length and the + 8 past
  // length and type bytes rely on.
  const std::size_t idat = find_png_chunk(png, "IDAT");
  ASSERT_NE(idat, std::string::npos);
  const std::uint32_t idat_length = chunk_length(png, idat);
  const std::string idat_data = png.substr(idat + 8, idat_length);
  // Everything before the image data, signature and header included, reused to build files with
  // altered chunks.
  const std::string header_chunks = png.substr(0, idat);
  // The header's checksum follows 8 signature bytes, 8 bytes of length and type and 13 bytes of
  // data, so it starts at 29.
  const std::size_t ihdr_crc = 8 + 8 + 13;

  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;
  };
  // Fewer than 8 bytes report an unexpected end even when they match the signature so far, while 8
  // wrong bytes report a bad signature. A file cut inside a chunk also reports an end of file.
  // Image data that stops early inside a well-formed chunk, with IEND after it, reports a short
  // IDAT stream instead. The 12 bytes dropped for "no end chunk" are the empty IEND chunk.
  std::vector<Case> cases = {
      {"empty", "", "unexpected end of file"},
      {"7 bytes of the signature", png_signature().substr(0, 7), "unexpected end of file"},
      {"7 bytes of text", "abcdefg", "unexpected end of file"},
      {"8 bytes of text", "not a pn", "Format error decoding Png: Invalid PNG signature."},
      {"an error message instead of an image", "error: cannot open document\n",
       "Format error decoding Png: Invalid PNG signature."},
      {"signature and part of the header", png.substr(0, 20), "unexpected end of file"},
      {"image data cut off", png.substr(0, idat + 8 + idat_length / 2), "unexpected end of file"},
      {"no end chunk", png.substr(0, png.size() - 12), "unexpected end of file"},
      {"image data end early, end chunk follows",
       header_chunks + png_chunk("IDAT", idat_data.substr(0, idat_length / 2)) +
           png_chunk("IEND", ""),
       "Format error decoding Png: IDAT stream too short"},
      {"wrong header checksum", with_byte_flipped(png, ihdr_crc),
       "Format error decoding Png: invalid chunk checksum"},
      {"wrong image data checksum", with_byte_flipped(png, idat + 8 + idat_length),
       "Format error decoding Png: invalid chunk checksum"},
      {"bit depth 3",
       png_signature() + png_chunk("IHDR", png_ihdr_data(4, 4, 3, PngColorType::kGrey, false)) +
           png_chunk("IEND", ""),
       "Format error decoding Png: invalid bit depth"},
  };
  // A damaged ancillary chunk before the image is an error too, not a chunk silently dropped:
  // a dropped tRNS would turn transparent pixels opaque.
  const struct {
    const char* type;
    std::string data;
  } ancillary_chunks[] = {
      {"tEXt", std::string("Comment\0made by a test", 22)},
      {"gAMA", std::string("\x00\x00\xb1\x8f", 4)},
      {"tRNS", std::string("\x00\x0a\x00\x14\x00\x1e", 6)},
  };
  for (const auto& chunk : ancillary_chunks) {
    std::string damaged = png_chunk(chunk.type, chunk.data);
    // The checksum is the last four bytes png_chunk writes, so flipping the final byte breaks it;
    // the chunk is placed between the header chunks and the image data.
    damaged.back() = static_cast<char>(damaged.back() ^ 0x01);
    cases.push_back({std::string("wrong checksum on ") + chunk.type + " before the image",
                     header_chunks + damaged + png.substr(idat),
                     "Format error decoding Png: invalid chunk checksum"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_failure(c.bytes), c.expected);
  }
}

// A header and a token of image data: enough to reach the size check, never a whole image.
std::string header_only_png(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
                            PngColorType color_type) {
  // The two bytes "xx" cannot form a valid compressed stream, so a header that passes the size
  // check fails afterwards with an IDAT stream error.
  return png_signature() +
         png_chunk("IHDR", png_ihdr_data(width, height, bit_depth, color_type, false)) +
         png_chunk("IDAT", "xx") + png_chunk("IEND", "");
}

// The cases pin the limit at 536,870,912 bytes, counting 8 bytes per RGBA 16-bit pixel. 8192 ×
// 8192 such pixels is exactly that and is accepted, while one more row of 65,536 bytes is refused.
// 8-bit RGBA at 4 bytes reaches the same total at 16384 rows. Grey 1-bit at 60000 × 60000 would
// pack into 450,000,000 bytes, but counted at a byte per pixel it is 3.6 billion. At 0x7FFFFFFF
// squared, pixels × 8 exceeds 64 bits, and the image must still be refused.
TEST(DecodePngToRgba8, RefusesImagesOverTheMemoryLimitFromTheHeader) {
  const struct {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"20000 x 20000 RGBA 16-bit", header_only_png(20000, 20000, 16, PngColorType::kRgba),
       "Memory limit exceeded"},
      {"grey 1-bit counted expanded to a byte per pixel",
       header_only_png(60000, 60000, 1, PngColorType::kGrey), "Memory limit exceeded"},
      {"RGBA 16-bit one row over", header_only_png(8192, 8193, 16, PngColorType::kRgba),
       "Memory limit exceeded"},
      {"RGBA 8-bit one row over", header_only_png(8192, 16385, 8, PngColorType::kRgba),
       "Memory limit exceeded"},
      {"largest width and height", header_only_png(0x7FFFFFFF, 0x7FFFFFFF, 16, PngColorType::kRgba),
       "Memory limit exceeded"},
      // Exactly at the limit: accepted, so the fault found is in the image data.
      {"RGBA 16-bit exactly at the limit", header_only_png(8192, 8192, 16, PngColorType::kRgba),
       "Format error decoding Png: IDAT stream error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_failure(c.bytes), c.expected);
  }
}

// Hands out its bytes in pieces of a fixed size, as a pipe that is written slowly does.
class PieceSource final : public PngByteSource {
 public:
  PieceSource(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  // Returns the smallest of capacity, piece and what remains, and 0 once every byte has been
  // handed out; taking what remains into the minimum keeps offset_ within bytes_. For 10 bytes in
  // pieces of 3, the reads return 3, 3, 3, 1, then 0.
  std::size_t read(void* buffer, std::size_t capacity) noexcept override {
    const std::size_t taken = std::min({capacity, piece_, bytes_.size() - offset_});
    std::memcpy(buffer, bytes_.data() + offset_, taken);
    offset_ += taken;
    return taken;
  }

 private:
  std::string bytes_;
  std::size_t piece_;
  // Count of bytes handed out so far.
  std::size_t offset_ = 0;
};

TEST(DecodePngStreamToRgba8, PiecesOfAnySizeGiveTheWholeImage) {
  // Samples that barely compress, so the image is larger than any read-ahead buffer.
  PngImageSpec rgb{.width = 400, .height = 300, .color_type = PngColorType::kRgb};
  // A fixed seed and a multiply-and-add step give the same sequence every run; the top byte of
  // each state becomes one 8-bit sample.
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < std::size_t{rgb.width} * rgb.height * 3; ++i) {
    state = state * 1103515245u + 12345u;
    rgb.samples.push_back(static_cast<std::uint16_t>(state >> 24));
  }
  Bytes rgb_expected;
  for (std::size_t i = 0; i < rgb.samples.size(); i += 3) {
    rgb_expected.insert(rgb_expected.end(), {static_cast<std::uint8_t>(rgb.samples[i]),
                                             static_cast<std::uint8_t>(rgb.samples[i + 1]),
                                             static_cast<std::uint8_t>(rgb.samples[i + 2]), 255});
  }
  const std::string rgb_png = encode_png(rgb);
  // 400 × 300 × 3 = 360,000 raw sample bytes; this checks that the encoded file did not shrink to
  // 262,144 bytes, 1 << 18, or fewer.
  ASSERT_GT(rgb_png.size(), std::size_t{1} << 18) << "fixture compressed too well";

  // The 16-bit path decodes row by row.
  PngImageSpec deep =
      patterned({.width = 13, .height = 11, .color_type = PngColorType::kRgba, .bit_depth = 16}, 4);
  deep.interlaced = true;
  Bytes deep_expected;
  for (std::uint16_t sample : deep.samples) {
    deep_expected.push_back(static_cast<std::uint8_t>((sample + 128) / 257));
  }
  const std::string deep_png = encode_png(deep);

  // Members are references to the locals above, which outlive both loops.
  const struct {
    const char* name;
    const std::string& png;
    std::uint32_t width;
    std::uint32_t height;
    const Bytes& rgba;
  } images[] = {
      {"RGB 400 x 300", rgb_png, rgb.width, rgb.height, rgb_expected},
      {"RGBA 16-bit interlaced", deep_png, deep.width, deep.height, deep_expected},
  };
  // Pieces of 1, 3 and 7 bytes split chunk lengths, types and checksums at uneven points, while 1
  // MiB leaves each read bounded only by the capacity asked for or the bytes left.
  const std::size_t pieces[] = {1, 3, 7, 8193, std::size_t{1} << 20};
  for (const auto& image : images) {
    for (std::size_t piece : pieces) {
      SCOPED_TRACE(std::string(image.name) + ", pieces of " + std::to_string(piece));
      PieceSource source(image.png, piece);
      auto result = decode_png_stream_to_rgba8(source);
      ASSERT_TRUE(std::holds_alternative<RgbaImage>(result)) << std::get<std::string>(result);
      const RgbaImage& decoded = std::get<RgbaImage>(result);
      ASSERT_EQ(decoded.width, image.width);
      ASSERT_EQ(decoded.height, image.height);
      // Width and height were asserted first, so image.rgba.size() equals width × height × 4 and
      // the copy stays within the decoded pixels.
      EXPECT_EQ(Bytes(decoded.pixels.get(), decoded.pixels.get() + image.rgba.size()), image.rgba);
    }
  }
}

// One byte per read must give the very messages the whole-buffer decode gives, so a truncated
// stream and a bad checksum are told apart the same way.
TEST(DecodePngStreamToRgba8, ByteByByteFailuresMatchTheWholeBuffer) {
  const std::string png = sample_rgb_png();
  const std::size_t idat = find_png_chunk(png, "IDAT");
  const struct {
    const char* name;
    std::string bytes;
    const char* expected;
  } cases[] = {
      {"nothing", "", "unexpected end of file"},
      {"7 bytes of the signature", png_signature().substr(0, 7), "unexpected end of file"},
      {"text", "error: cannot open document\n",
       "Format error decoding Png: Invalid PNG signature."},
      {"image data cut off", png.substr(0, idat + 8 + chunk_length(png, idat) / 2),
       "unexpected end of file"},
      {"wrong image data checksum", with_byte_flipped(png, idat + 8 + chunk_length(png, idat)),
       "Format error decoding Png: invalid chunk checksum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PieceSource source(c.bytes, 1);
    auto result = decode_png_stream_to_rgba8(source);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), c.expected);
  }
}

}  // namespace
}  // namespace pdfworker
