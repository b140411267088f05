/*
 * Checks the page-geometry functions the built-in engine uses: turning box numbers into a
 * normalised Box, reducing /Rotate to quarter turns, clipping the crop box to the media box,
 * sizing the visible page in points and in pixels, and building the transform that maps page space
 * onto the canvas. The expected numbers chain from stage to stage: a PageRecord gives a visible
 * box, that box a size in points, and that size a pixel size at a given scale. Every test is
 * table-driven and touches no file or document.
 */
#include "engines/builtin/page_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace pdfworker {
namespace {

// The 32-bit floats nearest the A4 sides in points. The "rounded to 32-bit float" row below shows
// that page_size_in_points gives exactly these for the doubles 595.275590551181 and
// 841.8897637795275. Degenerate pages are given this size too.
constexpr float kA4Width = 595.27557373046875f;
constexpr float kA4Height = 841.8897705078125f;

// Builds a PageRecord with its fields in the order media, crop, quarter turns; most rows leave the
// page unturned.
PageRecord record(Box media, Box crop, int quarter_turns = 0) {
  return PageRecord{media, crop, quarter_turns};
}

TEST(PageGeometry, BoxFromNumbersNormalisesAndRoundsToFloat) {
  EXPECT_EQ(box_from_numbers(612, 792, 0, 0), (Box{0, 0, 612, 792}));
  EXPECT_EQ(box_from_numbers(10, 20, 30, 5), (Box{10, 5, 30, 20}));
  // Each number is a 32-bit float first: 0.1f widened, not the double 0.1.
  EXPECT_EQ(box_from_numbers(0.1f, 0, 1, 1).x0, static_cast<double>(0.1f));
}

TEST(PageGeometry, QuarterTurnsForRotate) {
  struct Case {
    std::int64_t rotate;
    int turns;
  };
  // Only exact multiples of 90 count, reduced modulo 4 with negatives wrapped upward: 990 is 11
  // turns, and 11 mod 4 = 3; -90 gives 3. Any other value, such as 45 or 2147483647, gives 0, and
  // so does the int32 minimum. 2147483610 is 90 × 23860929, so it gives 1, and its negation gives
  // 3.
  const std::vector<Case> cases = {{0, 0},
                                   {90, 1},
                                   {180, 2},
                                   {270, 3},
                                   {360, 0},
                                   {450, 1},
                                   {-90, 3},
                                   {-270, 1},
                                   {540, 2},
                                   {990, 3},
                                   {45, 0},
                                   {-45, 0},
                                   {1, 0},
                                   {-360, 0},
                                   {-180, 2},
                                   {2147483647, 0},
                                   {-2147483648LL, 0},
                                   {2147483610, 1},
                                   {-2147483610, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(quarter_turns_for_rotate(c.rotate), c.turns) << "rotate " << c.rotate;
  }
}

TEST(PageGeometry, VisibleBoxIsCropClippedToMedia) {
  const Box media{0, 0, 612, 792};
  EXPECT_EQ(visible_box(record(media, Box{100, 100, 400, 500})), (Box{100, 100, 400, 500}));
  // A crop box larger than the media box is cut back to the media box exactly.
  EXPECT_EQ(visible_box(record(media, Box{-50, -50, 700, 900})), media);
  // No overlap: the far side is raised to the near one, giving no area.
  EXPECT_EQ(visible_box(record(media, Box{700, 0, 800, 100})), (Box{700, 0, 700, 100}));
  EXPECT_EQ(visible_box(record(media, Box{0, 800, 100, 900})), (Box{0, 800, 100, 800}));
}

TEST(PageGeometry, PageSizeInPoints) {
  struct Case {
    const char* what;
    PageRecord page;
    PageSize size;
  };
  const Box letter{0, 0, 612, 792};
  // Rules traced by these rows: a side at or below 2^-12 points gives both sides the A4 size. A
  // side above that but under 1 is raised to 1, so 0.00025 × 5 gives 1 × 5. Odd quarter turns swap
  // width and height, the A4 size included. The crop is clipped to the media first, so the
  // offset-boxes row measures the media box: 300.5 × 400.25.
  const std::vector<Case> cases = {
      {"media box only", record(letter, letter), {612, 792}},
      {"crop inside media", record(letter, Box{0, 0, 300, 400}), {300, 400}},
      {"crop outside media", record(letter, Box{700, 0, 800, 100}), {kA4Width, kA4Height}},
      {"default media box", record(kDefaultMediaBox, kDefaultMediaBox), {kA4Width, kA4Height}},
      {"sides below 1 are raised", record(Box{0, 0, 0.5, 0.5}, Box{0, 0, 0.5, 0.5}), {1, 1}},
      {"one degenerate side replaces both",
       record(Box{0, 0, 0.0001, 500}, Box{0, 0, 0.0001, 500}),
       {kA4Width, kA4Height}},
      {"degenerate height", record(Box{0, 0, 500, 0}, Box{0, 0, 500, 0}), {kA4Width, kA4Height}},
      {"A4 substitute swapped for a quarter turn",
       record(Box{0, 0, 0.0001, 500}, Box{0, 0, 0.0001, 500}, 1),
       {kA4Height, kA4Width}},
      {"exactly 2^-12 is degenerate",
       record(Box{0, 0, 0.000244140625, 5}, Box{0, 0, 0.000244140625, 5}),
       {kA4Width, kA4Height}},
      {"just above 2^-12 becomes 1", record(Box{0, 0, 0.00025, 5}, Box{0, 0, 0.00025, 5}), {1, 5}},
      {"a quarter turn swaps", record(letter, letter, 1), {792, 612}},
      {"half turn keeps", record(letter, letter, 2), {612, 792}},
      {"three quarter turns swap", record(letter, letter, 3), {792, 612}},
      {"offset boxes",
       record(Box{100, 200, 400.5, 600.25}, Box{0, 0, 1000, 1000}),
       {300.5, 400.25}},
      {"rounded to 32-bit float",
       record(Box{0, 0, 595.275590551181, 841.8897637795275}, Box{0, 0, 1e9, 1e9}),
       {kA4Width, kA4Height}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_size_in_points(c.page), c.size) << c.what;
  }
}

TEST(PageGeometry, PixelSizeForScale) {
  struct Case {
    PageSize size;
    float scale;
    PixelSize pixels;
  };
  // Each side is scale × points, truncated toward zero and capped at 65535. For example, 595.2756
  // × 0.4 = 238.1 gives 238; 841.89 × 4 = 3367.6 gives 3367; 1 × 0.5 gives 0; 70000 × 4 gives
  // 65535. An infinite side caps at 65535, and a NaN side gives 0.
  const std::vector<Case> cases = {
      {{kA4Width, kA4Height}, 0.4f, {238, 336}},
      {{kA4Width, kA4Height}, 1.0f, {595, 841}},
      {{kA4Width, kA4Height}, 2.0f, {1190, 1683}},
      {{kA4Width, kA4Height}, 4.0f, {2381, 3367}},
      {{612, 792}, 1.5f, {918, 1188}},
      {{792, 612}, 1.0f, {792, 612}},
      {{100, 100}, 0.7f, {70, 70}},
      {{2.5f, 2.5f}, 0.4f, {1, 1}},
      {{1, 1}, 0.5f, {0, 0}},
      {{1, 300}, 0.5f, {0, 150}},
      {{16383, 100}, 4.0f, {65532, 400}},
      {{20000, 70000}, 4.0f, {65535, 65535}},
      {{INFINITY, NAN}, 1.0f, {65535, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pixel_size_for_scale(c.size, c.scale), c.pixels)
        << c.size.width << " x " << c.size.height << " at " << c.scale;
  }
}

TEST(PageGeometry, InitialTransformPlacesTheTurnedVisibleBoxAtTheOrigin) {
  // Crop box [100 100 400 500] of a letter page, scale 2: the corner named in each row lands on
  // the canvas origin, and the opposite corner on the far corner of the picture.
  struct Case {
    int quarter_turns;
    double top_left_x, top_left_y;          // page point shown at the top left
    double bottom_right_x, bottom_right_y;  // page point shown at the bottom right
    double width, height;                   // displayed size in points
  };
  // With no turn, the top of the picture is the crop's top edge y1 = 500, so the page's upward y
  // axis is flipped. Each further quarter turn moves the origin corner from (x0, y1) to (x0, y0),
  // then (x1, y0), then (x1, y1), and odd turns swap the displayed width and height.
  const std::vector<Case> cases = {
      {0, 100, 500, 400, 100, 300, 400},
      {1, 100, 100, 400, 500, 400, 300},
      {2, 400, 100, 100, 500, 300, 400},
      {3, 400, 500, 100, 100, 400, 300},
  };
  const double s = 2.0;
  for (const Case& c : cases) {
    const PageRecord page = record(Box{0, 0, 612, 792}, Box{100, 100, 400, 500}, c.quarter_turns);
    const PageTransform m = page_initial_transform(page, static_cast<float>(s));
    // u and v apply the affine matrix [a b c d e f] to a page point, giving its canvas x and y in
    // pixels.
    auto u = [&](double x, double y) { return m.a * x + m.c * y + m.e; };
    auto v = [&](double x, double y) { return m.b * x + m.d * y + m.f; };
    EXPECT_DOUBLE_EQ(u(c.top_left_x, c.top_left_y), 0) << c.quarter_turns;
    EXPECT_DOUBLE_EQ(v(c.top_left_x, c.top_left_y), 0) << c.quarter_turns;
    EXPECT_DOUBLE_EQ(u(c.bottom_right_x, c.bottom_right_y), s * c.width) << c.quarter_turns;
    EXPECT_DOUBLE_EQ(v(c.bottom_right_x, c.bottom_right_y), s * c.height) << c.quarter_turns;
  }
}

TEST(PageGeometry, InitialTransformKeepsLowerLeftAtBottomForTheA4Substitute) {
  // A degenerate visible box is shown at the A4 size with its lower-left corner at the
  // canvas's bottom-left corner.
  const PageRecord page = record(Box{0, 0, 612, 792}, Box{700, 0, 800, 100});
  const PageTransform m = page_initial_transform(page, 1.0f);
  // At scale 1 the A4 size is used, so the crop's lower-left corner (700, 0) must land at x 0 and
  // y kA4Height, the bottom of a canvas kA4Height tall.
  EXPECT_DOUBLE_EQ(m.a * 700 + m.c * 0 + m.e, 0);
  EXPECT_DOUBLE_EQ(m.b * 700 + m.d * 0 + m.f, static_cast<double>(kA4Height));
}

}  // namespace
}  // namespace pdfworker
