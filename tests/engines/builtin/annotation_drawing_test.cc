#include "engines/builtin/builtin_engine.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "rendered_page.h"
#include "support/pdf_writer.h"

// Annotation drawing seen through the engine's rendering: where and how an appearance lands.

namespace pdfworker {
namespace {

using testing::AnnotationSpec;
using testing::PageSpec;
using testing::PdfWriter;

using testing::kBlack;
using testing::kRed;
using testing::kWhite;
using testing::Pixel;
using testing::pixel_at;
using testing::render_first_page;

// A rectangle of the canvas in pixels: columns u0..u1, rows v0..v1 (ends exclusive).
struct CanvasBox {
  int u0, v0, u1, v1;
};

bool contains(CanvasBox box, int u, int v) {
  return u >= box.u0 && u < box.u1 && v >= box.v0 && v < box.v1;
}

// The appearance covers `box`, red inside `marker` and black elsewhere (checked at the centres
// and 2 pixels inside each corner), and the pixels 2 beyond the middle of each side are white.
void expect_appearance(const PixelBuffer& pixels, CanvasBox box, CanvasBox marker,
                       const std::string& what) {
  const int mu = (box.u0 + box.u1) / 2, mv = (box.v0 + box.v1) / 2;
  const std::vector<std::array<int, 2>> inside = {{mu, mv},
                                                  {box.u0 + 2, box.v0 + 2},
                                                  {box.u1 - 3, box.v0 + 2},
                                                  {box.u0 + 2, box.v1 - 3},
                                                  {box.u1 - 3, box.v1 - 3}};
  for (const auto& [u, v] : inside) {
    EXPECT_EQ(pixel_at(pixels, u, v), contains(marker, u, v) ? kRed : kBlack)
        << what << ": at (" << u << ", " << v << ")";
  }
  EXPECT_EQ(pixel_at(pixels, (marker.u0 + marker.u1) / 2, (marker.v0 + marker.v1) / 2), kRed)
      << what << ": marker";
  const std::vector<std::array<int, 2>> outside = {
      {box.u0 - 2, mv}, {box.u1 + 1, mv}, {mu, box.v0 - 2}, {mu, box.v1 + 1}};
  for (const auto& [u, v] : outside) {
    EXPECT_EQ(pixel_at(pixels, u, v), kWhite) << what << ": at (" << u << ", " << v << ")";
  }
}

// A 60 by 30 point annotation whose upper-left corner (100, 330) sits near the top of a
// 300 by 400 point page. Its appearance is black with a red 10-point square in its own
// upper-left corner, so the picture shows both where it lies and which way up it is.
AnnotationSpec marked_annotation(const std::string& flags) {
  AnnotationSpec annotation;
  annotation.rect = "[100 300 160 330]";
  annotation.flags = flags;
  annotation.bbox = "[0 0 60 30]";
  annotation.appearance = "0 g 0 0 60 30 re f 1 0 0 rg 0 20 10 10 re f";
  return annotation;
}

std::string page_with(const std::string& rotate, const AnnotationSpec& annotation) {
  PageSpec page;
  page.media_box = "[0 0 300 400]";
  page.rotate = rotate;
  page.annotations = {annotation};
  return testing::pdf_with_pages({page});
}

TEST(AnnotationDrawing, NoRotateKeepsTheAppearanceUprightAtTheRectsUpperLeftCorner) {
  struct Case {
    const char* rotate;
    const char* flags;
    float scale;
    CanvasBox box;     // the whole appearance
    CanvasBox marker;  // its red upper-left square
  };
  // The corner (100, 330) lies at (100, 70), (330, 100), (200, 330) and (70, 200) of the canvas
  // for /Rotate 0, 90, 180 and 270 at scale 1. With NoRotate (16) the appearance hangs from
  // there, upright; without it, it turns with the page. NoZoom (8) changes nothing: the
  // appearance scales with the picture.
  const std::vector<Case> cases = {
      {"0", "16", 1, {100, 70, 160, 100}, {100, 70, 110, 80}},
      {"90", "16", 1, {330, 100, 390, 130}, {330, 100, 340, 110}},
      {"180", "16", 1, {200, 330, 260, 360}, {200, 330, 210, 340}},
      {"270", "16", 1, {70, 200, 130, 230}, {70, 200, 80, 210}},
      {"-90", "20", 1, {70, 200, 130, 230}, {70, 200, 80, 210}},
      {"90", "28", 2, {660, 200, 780, 260}, {660, 200, 680, 220}},
      {"270", "28", 0.5f, {35, 100, 65, 115}, {35, 100, 40, 105}},
      {"0", "4", 1, {100, 70, 160, 100}, {100, 70, 110, 80}},
      {"90", "4", 1, {300, 100, 330, 160}, {320, 100, 330, 110}},
      {"180", "4", 1, {140, 300, 200, 330}, {190, 320, 200, 330}},
      {"270", "4", 1, {70, 140, 100, 200}, {70, 190, 80, 200}},
      {"90", "8", 2, {600, 200, 660, 320}, {640, 200, 660, 220}},
      {"0", "8", 0.5f, {50, 35, 80, 50}, {50, 35, 55, 40}},
  };
  for (const Case& c : cases) {
    const std::string what =
        std::string("/Rotate ") + c.rotate + " /F " + c.flags + " scale " + std::to_string(c.scale);
    const PixelBuffer pixels =
        render_first_page(page_with(c.rotate, marked_annotation(c.flags)), c.scale);
    expect_appearance(pixels, c.box, c.marker, what);
  }
}

// A document whose one annotation belongs to an optional content group, which the default
// configuration lists as `state` (/ON or /OFF).
std::string annotation_in_group(const std::string& state) {
  PdfWriter writer;
  const int group = writer.add("<< /Type /OCG /Name (Notes) >>");
  const std::string group_ref = std::to_string(group) + " 0 R";
  const int root = writer.reserve();
  PageSpec page;
  page.media_box = "[0 0 300 400]";
  AnnotationSpec annotation = marked_annotation("4");
  annotation.extra = "/OC " + group_ref;
  page.annotations = {annotation};
  const int page_number = testing::add_page(writer, page, root);
  writer.set(root, "<< /Type /Pages /Kids [" + std::to_string(page_number) + " 0 R] /Count 1 >>");
  const int catalog =
      writer.add("<< /Type /Catalog /Pages " + std::to_string(root) + " 0 R /OCProperties << " +
                 "/OCGs [" + group_ref + "] /D << /" + state + " [" + group_ref + "] >> >> >>");
  writer.set_trailer("/Root " + std::to_string(catalog) + " 0 R");
  return writer.finish();
}

TEST(AnnotationDrawing, OptionalContentDoesNotHideAnAnnotation) {
  for (const char* state : {"ON", "OFF"}) {
    const PixelBuffer pixels = render_first_page(annotation_in_group(state), 1);
    expect_appearance(pixels, {100, 70, 160, 100}, {100, 70, 110, 80},
                      std::string("group ") + state);
  }
}

TEST(AnnotationDrawing, EveryAnnotationWithAnAppearanceIsDrawnUnlessHiddenOrNoView) {
  struct Case {
    const char* subtype;
    const char* flags;
  };
  // The Invisible flag (1) concerns only annotation types a reader does not know, and a pop-up
  // that carries its own appearance is drawn like any other annotation.
  const std::vector<Case> cases = {
      {"Square", "1"}, {"Popup", ""}, {"Popup", "28"}, {"Widget", "4"}, {"Text", "24"}};
  for (const Case& c : cases) {
    AnnotationSpec annotation = marked_annotation(c.flags);
    annotation.subtype = c.subtype;
    const PixelBuffer pixels = render_first_page(page_with("", annotation), 1);
    expect_appearance(pixels, {100, 70, 160, 100}, {100, 70, 110, 80},
                      std::string("/Subtype /") + c.subtype + " /F " + c.flags);
  }
}

}  // namespace
}  // namespace pdfworker
