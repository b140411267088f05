#pragma once

#include <cstdint>

#include "engines/page_size.h"

namespace pdfworker {

// A rectangle in points, normalised so that x0 <= x1 and y0 <= y1.
struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const Box&) const = default;
};

// What the page size and placement depend on; the engine adapter keeps the page's objects beside.
struct PageRecord {
  Box media_box;
  Box crop_box;
  int quarter_turns = 0;  // /Rotate as clockwise quarter turns, 0..3
};

// The A4 page used when a page gives no usable media box (in points).
inline constexpr Box kDefaultMediaBox{0, 0, 595.275590551181, 841.8897637795275};

// Box from the four numbers of a PDF rectangle, each taken as a 32-bit float.
Box box_from_numbers(float a, float b, float c, float d);

// Clockwise quarter turns for a /Rotate value; anything but a multiple of 90 gives 0.
int quarter_turns_for_rotate(std::int64_t rotate);

// The crop box clipped to the media box (never negative in size).
Box visible_box(const PageRecord& page);

// The page's size in points as the open reply lists it: the visible box, the A4 substitute for
// a degenerate side, each side at least 1, swapped for a quarter or three-quarter turn.
PageSize page_size_in_points(const PageRecord& page);

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// Pixel size of a rendering: each side times the scale in 32-bit floats, clamped to 0..65535,
// truncated.
PixelSize pixel_size_for_scale(PageSize size, float scale);

// Map from page space (points, y up) to the canvas (pixels, y down): u = a*x + c*y + e,
// v = b*x + d*y + f. The visible box's top-left corner as displayed lands on the origin.
struct PageTransform {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};
PageTransform page_initial_transform(const PageRecord& page, float scale);

}  // namespace pdfworker
