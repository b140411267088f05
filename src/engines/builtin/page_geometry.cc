#include "engines/builtin/page_geometry.h"

#include <algorithm>
#include <cmath>

namespace pdfworker {
namespace {

// A side at or below this (after rounding to a 32-bit float) counts as degenerate.
constexpr float kDegenerateSide = 1.0f / 4096.0f;
// The 32-bit floats nearest to A4 in points.
constexpr float kA4Width = 595.275590551181f;
constexpr float kA4Height = 841.8897637795275f;

// Clamps into 0..65535 and truncates; NaN gives 0 rather than an undefined conversion.
std::uint32_t pixel_side(float side, float scale) {
  const float product = side * scale;
  if (!(product > 0.0f)) return 0;
  return static_cast<std::uint32_t>(std::min(product, 65535.0f));
}

}  // namespace

Box box_from_numbers(float a, float b, float c, float d) {
  const double x_first = a, y_first = b, x_second = c, y_second = d;
  return Box{std::min(x_first, x_second), std::min(y_first, y_second), std::max(x_first, x_second),
             std::max(y_first, y_second)};
}

int quarter_turns_for_rotate(std::int64_t rotate) {
  std::int64_t reduced = rotate % 360;
  if (reduced < 0) reduced += 360;
  switch (reduced) {
    case 90:
      return 1;
    case 180:
      return 2;
    case 270:
      return 3;
    default:
      return 0;
  }
}

Box visible_box(const PageRecord& page) {
  Box box;
  box.x0 = std::max(page.crop_box.x0, page.media_box.x0);
  box.x1 = std::max(std::min(page.crop_box.x1, page.media_box.x1), box.x0);
  box.y0 = std::max(page.crop_box.y0, page.media_box.y0);
  box.y1 = std::max(std::min(page.crop_box.y1, page.media_box.y1), box.y0);
  return box;
}

PageSize page_size_in_points(const PageRecord& page) {
  const Box box = visible_box(page);
  const double width = box.x1 - box.x0;
  const double height = box.y1 - box.y0;
  PageSize size;
  if (static_cast<float>(width) <= kDegenerateSide ||
      static_cast<float>(height) <= kDegenerateSide) {
    size = PageSize{kA4Width, kA4Height};
  } else {
    size = PageSize{static_cast<float>(std::max(width, 1.0)),
                    static_cast<float>(std::max(height, 1.0))};
  }
  if (page.quarter_turns % 2 == 1) std::swap(size.width, size.height);
  return size;
}

PixelSize pixel_size_for_scale(PageSize size, float scale) {
  return PixelSize{pixel_side(size.width, scale), pixel_side(size.height, scale)};
}

PageTransform page_initial_transform(const PageRecord& page, float scale) {
  const Box box = visible_box(page);
  const PageSize size = page_size_in_points(page);
  const double s = scale;
  const double x0 = box.x0, y0 = box.y0;
  const double w = size.width, h = size.height;
  // Each row: u and v as functions of the page point (x, y), per quarter turn clockwise.
  switch (page.quarter_turns) {
    case 1:  // u = y - Y0, v = x - X0
      return PageTransform{0, s, s, 0, -s * y0, -s * x0};
    case 2:  // u = W - (x - X0), v = y - Y0
      return PageTransform{-s, 0, 0, s, s * (w + x0), -s * y0};
    case 3:  // u = W - (y - Y0), v = H - (x - X0)
      return PageTransform{0, -s, -s, 0, s * (w + y0), s * (h + x0)};
    default:  // u = x - X0, v = H - (y - Y0)
      return PageTransform{s, 0, 0, -s, -s * x0, s * (h + y0)};
  }
}

}  // namespace pdfworker
