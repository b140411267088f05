/*
 * Checks compare_pages and over_threshold against hand-worked cases. Each case builds two white
 * BGRA pictures, changes a few channels, and states the expected common size, mean, far-off share
 * and verdict. Picture owns its bytes and lends them out as a BgraView, and with_edges_black makes
 * a larger picture whose extra row and column would change the result if they were read.
 */
#include "fidelity/image_compare.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace pdfworker::fidelity {
namespace {

// A white BGRA picture whose pixels the cases change one by one.
struct Picture {
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::uint8_t> bytes;

  // Every byte, alpha included, starts at 255.
  Picture(std::uint32_t w, std::uint32_t h)
      : width(w), height(h), bytes(std::size_t{w} * h * 4, 255) {}
  // Sets channel `channel` (0 blue, 1 green, 2 red, 3 alpha) of the `index`-th pixel.
  Picture& set(std::size_t index, int channel, std::uint8_t value) {
    // `index` counts pixels row by row from the top left, four bytes each.
    bytes[index * 4 + static_cast<std::size_t>(channel)] = value;
    return *this;
  }
  // Sets channel `channel` of the first `count` pixels.
  Picture& set_first(std::size_t count, int channel, std::uint8_t value) {
    for (std::size_t i = 0; i < count; ++i) set(i, channel, value);
    return *this;
  }
  BgraView view() const { return {width, height, bytes.data()}; }
};

// White with its last column and last row black.
Picture with_edges_black(std::uint32_t width, std::uint32_t height) {
  Picture picture(width, height);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    // The first test picks the last column and the second the last row; for 4x3 that is pixels 3,
    // 7 and 11 and pixels 8, 9 and 10.
    if (i % width == width - 1 || i / width == height - 1) {
      for (int c = 0; c < 3; ++c) picture.set(i, c, 0);
    }
  }
  return picture;
}

struct CompareCase {
  std::string description;
  Picture ours;
  Picture theirs;
  std::uint32_t width, height;  // of the common area
  double mean;
  double far_off_share;
  bool over;
};

TEST(CompareTest, MeasuresTheCommonArea) {
  // Each expected mean is the summed channel difference over pixels * 3. Off by 33: 255 - 222 = 33
  // in one of 100 pixels gives a mean of 33 / 300 and a share of 0.01. Fifty green channels off by
  // 30 on 1000 pixels give 1500 / 3000 = 0.5, which is not above the limit. One pixel with blue at
  // 0 out of 1000 gives a share of exactly 0.001, also not above. Two pixels off by 155 give 310 /
  // 3000 and a share of 0.002.
  const std::vector<CompareCase> cases = {
      {"identical pictures", Picture(4, 3).set(5, 1, 17), Picture(4, 3).set(5, 1, 17), 4, 3, 0, 0,
       false},
      {"their extra row and column lie outside the common area", Picture(3, 2),
       with_edges_black(4, 3), 3, 2, 0, 0, false},
      {"our extra row and column lie outside the common area", with_edges_black(4, 3),
       Picture(3, 2), 3, 2, 0, 0, false},
      {"no common area", Picture(0, 0), Picture(5, 5), 0, 0, 0, 0, false},
      {"alpha is not a colour channel", Picture(10, 10).set_first(100, 3, 0), Picture(10, 10), 10,
       10, 0, 0, false},
      {"the mean is over all three colour channels",
       Picture(10, 10).set(7, 0, 245).set(7, 1, 245).set(7, 2, 245), Picture(10, 10), 10, 10,
       30.0 / 300, 0, false},
      {"a difference counts the same in both directions", Picture(10, 10),
       Picture(10, 10).set(7, 2, 245), 10, 10, 10.0 / 300, 0, false},
      {"off by 33 in one channel is far off", Picture(10, 10).set(3, 2, 222), Picture(10, 10), 10,
       10, 33.0 / 300, 0.01, true},
      {"off by 32 is not far off", Picture(10, 10).set(3, 2, 223), Picture(10, 10), 10, 10,
       32.0 / 300, 0, false},
      {"a pixel far off in two channels counts once", Picture(10, 10).set(3, 0, 0).set(3, 2, 0),
       Picture(10, 10), 10, 10, 510.0 / 300, 0.01, true},
      // 1000 pixels: the limits fall on whole pixels.
      {"a mean of exactly 0.5 is not over", Picture(100, 10).set_first(50, 1, 225),
       Picture(100, 10), 100, 10, 0.5, 0, false},
      {"a mean above 0.5 is over", Picture(100, 10).set_first(51, 1, 225), Picture(100, 10), 100,
       10, 0.51, 0, true},
      {"exactly 0.1 % far off is not over", Picture(100, 10).set(999, 0, 0), Picture(100, 10), 100,
       10, 255.0 / 3000, 0.001, false},
      {"more than 0.1 % far off is over", Picture(100, 10).set_first(2, 0, 100), Picture(100, 10),
       100, 10, 310.0 / 3000, 0.002, true},
  };
  for (const CompareCase& c : cases) {
    // Adds the case's description to any failure message, since every case runs in this one test.
    SCOPED_TRACE(c.description);
    const PageDifference difference = compare_pages(c.ours.view(), c.theirs.view());
    EXPECT_EQ(difference.width, c.width);
    EXPECT_EQ(difference.height, c.height);
    // EXPECT_DOUBLE_EQ allows a few units of rounding, so an expected value written as the same
    // division, such as 30.0 / 300, matches.
    EXPECT_DOUBLE_EQ(difference.mean, c.mean);
    EXPECT_DOUBLE_EQ(difference.far_off_share, c.far_off_share);
    EXPECT_EQ(over_threshold(difference), c.over);
  }
}

}  // namespace
}  // namespace pdfworker::fidelity
