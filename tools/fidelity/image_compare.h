#pragma once

#include <cstdint>
#include <vector>

namespace pdfworker::fidelity {

// A page picture as the worker sends it: blue, green, red, alpha; top row first, no row gaps.
struct BgraView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const std::uint8_t* pixels = nullptr;
};

// A pixel counts as far off when one of its colour channels differs by more than this.
inline constexpr int kFarOffLevels = 32;
// A page is over the threshold when its mean is above kMeanLimit or its share of far-off
// pixels is above kFarOffShareLimit (a fraction: 0.001 is 0.1 %).
inline constexpr double kMeanLimit = 0.5;
inline constexpr double kFarOffShareLimit = 0.001;

// How two pictures of one page differ over their common area (both anchored at the top left:
// the two tools round the picture size differently, so one may have an extra row or column).
struct PageDifference {
  std::uint32_t width = 0;  // of the common area
  std::uint32_t height = 0;
  double mean = 0;           // mean absolute difference per colour channel, in levels
  double far_off_share = 0;  // fraction of pixels off by more than kFarOffLevels somewhere
};

// Compares the colour channels (alpha is ignored: both pictures are opaque).
PageDifference compare_pages(const BgraView& ours, const BgraView& theirs);

bool over_threshold(const PageDifference& difference);

// RGB picture of the common area three times side by side with a grey gap: ours, theirs, and
// the difference (white where equal, darker by 4 levels per level of difference, per channel).
struct RgbPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // red, green, blue
};
RgbPicture side_by_side(const BgraView& ours, const BgraView& theirs);

}  // namespace pdfworker::fidelity
