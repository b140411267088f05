#include "engines/builtin/builtin_engine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "rendered_page.h"
#include "support/pdf_writer.h"

// Soft masks whose group draws shadings in Separation and DeviceN spaces. MuPDF 1.21 treats a
// mask whose /S is not exactly /Luminosity as an alpha mask, draws it into a pixmap without a
// colour space, and crashed converting such a shading to it. An alpha mask takes only the
// coverage of what is drawn, so each page must come out as the same page in DeviceGray.

namespace pdfworker {
namespace {

using testing::PdfWriter;

using testing::kBlack;
using testing::kWhite;
using testing::Pixel;
constexpr int kSide = 40;  // the page is kSide x kSide points, rendered at scale 1

// Object 1 of every fixture: a tint transform from two inks to CMYK black (the first ink).
constexpr const char* kTwoInksToBlack =
    "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]";

struct Space {
  const char* name;
  std::string colorspace;
  std::string function;  // a shading function from [0 1] to the space's components, 0 to 1
};

const Space kGray = {"DeviceGray", "/DeviceGray",
                     "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>"};
const std::vector<Space> kInkSpaces = {
    {"Separation",
     "[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
     "/C1 [0 0 0 1] /N 1 >>]",
     "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>"},
    {"DeviceN", "[/DeviceN [/SpotA /SpotB] /DeviceCMYK 1 0 R]",
     "<< /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1 1] /N 1 >>"},
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string in_space(const std::string& text, const Space& space) {
  return replace_all(replace_all(text, "$CS", space.colorspace), "$FN", space.function);
}

// Further objects of a fixture, numbered from 2 in this order.
struct StreamObject {
  std::string dictionary;  // entries, without /Length
  std::string data;
};

struct Drawing {
  const char* what;
  std::string content;    // the soft mask group's content
  std::string resources;  // its resources
  std::vector<StreamObject> objects;
  // Page points (y up) the mask covers and leaves out.
  double covered_x, covered_y, bare_x, bare_y;
};

// A page filled black through a form whose soft mask, of subtype `subtype`, draws `drawing`
// with $CS and $FN standing for `space`'s colour space and shading function.
std::string masked_black_page(const std::string& subtype, const Drawing& drawing,
                              const Space& space) {
  PdfWriter writer;
  writer.add_stream("{pop 0 0 0 4 -1 roll}", kTwoInksToBlack);
  for (const StreamObject& object : drawing.objects) {
    writer.add_stream(in_space(object.data, space), in_space(object.dictionary, space));
  }
  const int mask = writer.add_stream(drawing.content,
                                     "/Type /XObject /Subtype /Form /BBox [0 0 40 40] /Group << /S "
                                     "/Transparency /CS /DeviceGray >> /Resources " +
                                         in_space(drawing.resources, space));
  const int form = writer.add_stream(
      "/GS0 gs 0 0 0 rg 0 0 40 40 re f",
      "/Type /XObject /Subtype /Form /BBox [0 0 40 40] /Group << /S /Transparency /CS "
      "/DeviceRGB /I true >> /Resources << /ExtGState << /GS0 << /SMask << /S /" +
          subtype + " /BC [0] /G " + std::to_string(mask) + " 0 R >> >> >> >>");
  const int pages = writer.reserve();
  testing::PageSpec page;
  page.media_box = "[0 0 40 40]";
  page.content = "/Fm0 Do";
  page.resources = "<< /XObject << /Fm0 " + std::to_string(form) + " 0 R >> >>";
  const int page_number = testing::add_page(writer, page, pages);
  writer.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page_number) + " 0 R] /Count 1 >>");
  testing::add_catalog(writer, pages);
  return writer.finish();
}

PixelBuffer render(const std::string& pdf) { return testing::render_first_page(pdf, 1.0f); }

// The pixel under page point (x, y).
Pixel pixel_at(const PixelBuffer& pixels, double x, double y) {
  return testing::pixel_at(pixels, static_cast<std::int64_t>(x),
                           static_cast<std::int64_t>(kSide - y));
}

bool same_pixels(const PixelBuffer& a, const PixelBuffer& b) {
  return a.byte_len() == b.byte_len() && std::equal(a.data(), a.data() + a.byte_len(), b.data());
}

std::string axial(const std::string& coords, const std::string& extra = "") {
  return "<< /ShadingType 2 /Coords [" + coords + "] /ColorSpace $CS /Function $FN " + extra +
         " >>";
}

// One triangle over the lower left half of the page, its vertices at function inputs 0, 1, 0.5.
std::string triangle_mesh() {
  const std::vector<std::array<unsigned char, 6>> vertices = {
      {0, 0, 0, 0, 0, 0}, {0, 0xFF, 0xFF, 0, 0, 0xFF}, {0, 0, 0, 0xFF, 0xFF, 0x80}};
  std::string data;
  for (const auto& vertex : vertices) data.append(vertex.begin(), vertex.end());
  return data;
}

const std::vector<Drawing>& drawings() {
  static const std::vector<Drawing> all = {
      {"axial shading (the fuzzer's page)",
       "/Sh0 sh",
       "<< /Shading << /Sh0 " + axial("10 0 30 0") + " >> >>",
       {},
       20,
       20,
       5,
       20},
      {"axial shading extended at its start",
       "/Sh0 sh",
       "<< /Shading << /Sh0 " + axial("10 0 30 0", "/Extend [true false]") + " >> >>",
       {},
       5,
       20,
       35,
       20},
      {"radial shading",
       "/Sh0 sh",
       "<< /Shading << /Sh0 << /ShadingType 3 /Coords [20 20 0 20 20 8] /ColorSpace $CS "
       "/Function $FN >> >> >>",
       {},
       20,
       20,
       2,
       2},
      {"shading pattern fill with a background",
       "/Pattern cs /P0 scn 5 5 30 30 re f",
       "<< /Pattern << /P0 << /PatternType 2 /Shading " + axial("10 0 30 0", "/Background [0.5]") +
           " >> >> >>",
       {},
       7,
       20,
       2,
       20},
      {"triangle mesh through a function",
       "/Sh0 sh",
       "<< /Shading << /Sh0 2 0 R >> >>",
       {{"/ShadingType 4 /ColorSpace $CS /BitsPerCoordinate 16 /BitsPerComponent 8 "
         "/BitsPerFlag 8 /Decode [0 40 0 40 0 1] /Function $FN",
         triangle_mesh()}},
       5,
       5,
       35,
       35},
      {"knockout group",
       "/G0 Do",
       "<< /XObject << /G0 2 0 R >> >>",
       {{"/Type /XObject /Subtype /Form /BBox [0 0 40 40] /Group << /S /Transparency /K true >> "
         "/Resources << /Shading << /Sh0 " +
             axial("10 0 30 0") + " >> >>",
         "/Sh0 sh"}},
       20,
       20,
       5,
       20},
      {"tiling pattern",
       "/Pattern cs /P0 scn 0 0 40 40 re f",
       "<< /Pattern << /P0 2 0 R >> >>",
       {{"/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
         "/Resources << /Shading << /Sh0 " +
             axial("0 0 5 0") + " >> >>",
         "/Sh0 sh"}},
       2.5,
       20,
       7.5,
       20},
      // The inner luminosity mask keeps a fixed Separation shading, white at the left and black
      // at the right, so its colours decide; the outer one covers the whole group.
      {"shading after a luminosity mask nested in the mask",
       "/G0 Do",
       "<< /XObject << /G0 3 0 R >> >>",
       {{"/Type /XObject /Subtype /Form /BBox [0 0 40 40] /Group << /S /Transparency /CS "
         "/DeviceGray >> /Resources << /Shading << /Sh0 " +
             in_space(axial("10 0 30 0", "/Extend [true true]"), kInkSpaces[0]) + " >> >>",
         "/Sh0 sh"},
        {"/Type /XObject /Subtype /Form /BBox [0 0 40 40] /Group << /S /Transparency >> "
         "/Resources << /ExtGState << /GS1 << /SMask << /S /Luminosity /G 2 0 R >> >> >> "
         "/Shading << /Sh0 " +
             axial("0 0 40 0", "/Extend [true true]") + " >> >>",
         "/GS1 gs /Sh0 sh"}},
       5,
       20,
       35,
       20},
  };
  return all;
}

TEST(AlphaMaskShading, InkShadingsGiveTheCoverageOfTheirGrayTwin) {
  // "LuMinosity" is how the fuzzer spelled it; MuPDF reads any name but /Luminosity as /Alpha.
  for (const char* subtype : {"Alpha", "LuMinosity"}) {
    for (const Drawing& drawing : drawings()) {
      const PixelBuffer gray = render(masked_black_page(subtype, drawing, kGray));
      EXPECT_EQ(pixel_at(gray, drawing.covered_x, drawing.covered_y), kBlack)
          << subtype << ", " << drawing.what;
      EXPECT_EQ(pixel_at(gray, drawing.bare_x, drawing.bare_y), kWhite)
          << subtype << ", " << drawing.what;
      for (const Space& space : kInkSpaces) {
        const PixelBuffer inks = render(masked_black_page(subtype, drawing, space));
        EXPECT_TRUE(same_pixels(inks, gray))
            << subtype << ", " << drawing.what << ", " << space.name;
      }
    }
  }
}

// In a luminosity mask colours count: the Separation shading goes from no ink (white, the fill
// shows) at the left to full ink (black, the fill is masked out) at the right.
TEST(AlphaMaskShading, LuminosityMasksKeepTheShadingsColours) {
  const Drawing drawing = {
      "extended axial shading",
      "/Sh0 sh",
      "<< /Shading << /Sh0 " + axial("10 0 30 0", "/Extend [true true]") + " >> >>",
      {},
      5,
      20,
      35,
      20};
  const PixelBuffer pixels = render(masked_black_page("Luminosity", drawing, kInkSpaces[0]));
  EXPECT_EQ(pixel_at(pixels, drawing.covered_x, drawing.covered_y), kBlack);
  EXPECT_EQ(pixel_at(pixels, drawing.bare_x, drawing.bare_y), kWhite);
}

}  // namespace
}  // namespace pdfworker
