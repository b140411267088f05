/*
 * Measures how two BGRA page pictures differ over their shared top-left area, and draws the two
 * side by side with a picture of the difference. compare_pages walks every common pixel, adds up
 * the absolute differences of blue, green and red, and counts the pixels whose largest channel
 * difference exceeds kFarOffLevels; over_threshold turns that result into a verdict. side_by_side
 * uses the same common area and the same pixel_at indexing, so its pictures show exactly the
 * pixels that were measured.
 */
#include "fidelity/image_compare.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace pdfworker::fidelity {
namespace {

constexpr std::uint32_t kGap = 8;
constexpr std::uint8_t kGapGrey = 128;

// The offset uses the view's own width, not the common width, so each picture is read in its own
// rows; size_t keeps y * width from overflowing 32 bits.
const std::uint8_t* pixel_at(const BgraView& view, std::uint32_t x, std::uint32_t y) {
  return view.pixels + (std::size_t{y} * view.width + x) * 4;
}

}  // namespace

PageDifference compare_pages(const BgraView& ours, const BgraView& theirs) {
  PageDifference result;
  result.width = std::min(ours.width, theirs.width);
  result.height = std::min(ours.height, theirs.height);
  const std::uint64_t pixels = std::uint64_t{result.width} * result.height;
  // An empty common area gives a mean and share of 0 and avoids dividing by zero.
  if (pixels == 0) return result;
  std::uint64_t total = 0;
  std::uint64_t far_off = 0;
  for (std::uint32_t y = 0; y < result.height; ++y) {
    for (std::uint32_t x = 0; x < result.width; ++x) {
      const std::uint8_t* a = pixel_at(ours, x, y);
      const std::uint8_t* b = pixel_at(theirs, x, y);
      int largest = 0;
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(int{a[c]} - int{b[c]});
        total += static_cast<std::uint64_t>(d);
        largest = std::max(largest, d);
      }
      if (largest > kFarOffLevels) ++far_off;
    }
  }
  // For example, one pixel off by 10 in each channel of a 10x10 page gives 30 / 300 = 0.1.
  result.mean = static_cast<double>(total) / static_cast<double>(pixels * 3);
  result.far_off_share = static_cast<double>(far_off) / static_cast<double>(pixels);
  return result;
}

bool over_threshold(const PageDifference& difference) {
  return difference.mean > kMeanLimit || difference.far_off_share > kFarOffShareLimit;
}

RgbPicture side_by_side(const BgraView& ours, const BgraView& theirs) {
  RgbPicture picture;
  const std::uint32_t width = std::min(ours.width, theirs.width);
  const std::uint32_t height = std::min(ours.height, theirs.height);
  // Three copies and two gaps: a common width of 100 gives 3 * 100 + 2 * 8 = 316 pixels.
  picture.width = width * 3 + kGap * 2;
  picture.height = height;
  // Filled with grey first, so only the two gaps keep that colour once the copies are written.
  picture.pixels.assign(std::size_t{picture.width} * height * 3, kGapGrey);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = picture.pixels.data() + std::size_t{y} * picture.width * 3;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* a = pixel_at(ours, x, y);
      const std::uint8_t* b = pixel_at(theirs, x, y);
      std::uint8_t* left = row + std::size_t{x} * 3;
      std::uint8_t* middle = left + std::size_t{width + kGap} * 3;
      std::uint8_t* right = middle + std::size_t{width + kGap} * 3;
      for (int c = 0; c < 3; ++c) {  // BGRA in, RGB out
        left[c] = a[2 - c];
        middle[c] = b[2 - c];
        const int d = std::abs(int{a[2 - c]} - int{b[2 - c]});
        // Four levels darker per level of difference, clamped: a difference of 10 gives 215, one
        // of 64 or more gives black.
        right[c] = static_cast<std::uint8_t>(255 - std::min(255, d * 4));
      }
    }
  }
  return picture;
}

}  // namespace pdfworker::fidelity
