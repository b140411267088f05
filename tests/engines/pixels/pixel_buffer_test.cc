/*
 * Tests the pixel helpers. rgba_to_bgra swaps the first and third byte of each 4-byte pixel,
 * either into a separate output or in place. PixelBuffer reports its byte length, and
 * composite_onto_white flattens alpha onto a white background.
 */
#include "engines/pixels/pixel_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pdfworker {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct SwapCase {
  const char* what;
  Bytes rgba;
  Bytes bgra;
};

const SwapCase kSwapCases[] = {
    {"empty buffer", {}, {}},
    {"a red pixel, then a blue one",
     {255, 0, 0, 255, 0, 0, 255, 255},
     {0, 0, 255, 255, 255, 0, 0, 255}},
    {"straight alpha is not touched", {200, 100, 50, 128}, {50, 100, 200, 128}},
    {"distinct bytes move to their places",
     {10, 20, 30, 40, 50, 60, 70, 80},
     {30, 20, 10, 40, 70, 60, 50, 80}},
};

// The output starts filled with 0xEE so any byte left unwritten shows. The source is compared
// afterwards to show that the copy form only reads it.
TEST(RgbaToBgra, CopyFormReordersEveryPixelAndLeavesTheSourceAlone) {
  for (const SwapCase& c : kSwapCases) {
    Bytes source = c.rgba;
    Bytes out(source.size(), 0xEE);
    rgba_to_bgra(source, out.data());
    EXPECT_EQ(out, c.bgra) << c.what;
    EXPECT_EQ(source, c.rgba) << c.what;
  }
}

TEST(RgbaToBgra, InPlaceFormGivesTheSameBytes) {
  for (const SwapCase& c : kSwapCases) {
    Bytes pixels = c.rgba;
    rgba_to_bgra(std::span<std::uint8_t>(pixels));
    EXPECT_EQ(pixels, c.bgra) << c.what;
  }
}

TEST(RgbaToBgra, LongBufferMatchesThePixelByPixelRule) {
  // Long enough for the vectorised loop and an odd tail.
  Bytes rgba(4 * 1037);
  // i * 7 + 3, truncated to a byte, makes neighbouring bytes differ, so a misplaced channel cannot
  // match by chance.
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7 + 3);
  Bytes out(rgba.size());
  rgba_to_bgra(rgba, out.data());
  for (std::size_t k = 0; k < rgba.size() / 4; ++k) {
    ASSERT_EQ(out[4 * k], rgba[4 * k + 2]) << k;
    ASSERT_EQ(out[4 * k + 1], rgba[4 * k + 1]) << k;
    ASSERT_EQ(out[4 * k + 2], rgba[4 * k]) << k;
    ASSERT_EQ(out[4 * k + 3], rgba[4 * k + 3]) << k;
  }
}

TEST(PixelBuffer, ByteLenIsWidthTimesHeightTimesFourIn64Bits) {
  EXPECT_EQ(PixelBuffer(0, 300, nullptr).byte_len(), 0u);
  EXPECT_EQ(PixelBuffer(3, 2, std::make_unique<std::uint8_t[]>(24)).byte_len(), 24u);
  // 65535 * 65535 * 4 = 17179344900, past the 32-bit range, so the product must be formed in 64
  // bits.
  EXPECT_EQ(PixelBuffer(65535, 65535, nullptr).byte_len(), 17179344900ull);
}

}  // namespace
}  // namespace pdfworker

namespace pdfworker {
namespace {

// The expected values match each channel c becoming c + (255 - alpha) with alpha set to 255, which
// treats colour as already premultiplied. So 100, 50, 0 at alpha 100 gains 155 and gives 255, 205,
// 155, while black at alpha 128 gains 127.
TEST(CompositeOntoWhite, MakesEveryPixelOpaqueAsIfDrawnOnWhite) {
  const struct {
    const char* what;
    Bytes before;
    Bytes after;
  } cases[] = {
      {"opaque pixels stay", {10, 20, 30, 255, 0, 0, 0, 255}, {10, 20, 30, 255, 0, 0, 0, 255}},
      {"alpha 254 lightens by one", {6, 6, 6, 254}, {7, 7, 7, 255}},
      {"fully transparent becomes white", {0, 0, 0, 0}, {255, 255, 255, 255}},
      {"half covered black", {0, 0, 0, 128}, {127, 127, 127, 255}},
      {"premultiplied colour keeps its share", {100, 50, 0, 100}, {255, 205, 155, 255}},
  };
  for (const auto& c : cases) {
    Bytes pixels = c.before;
    composite_onto_white(pixels);
    EXPECT_EQ(pixels, c.after) << c.what;
  }
}

}  // namespace
}  // namespace pdfworker
