// Writes the generated seed files (PNG images of every colour type and small PDFs) and the
// loop target's fixture documents. Run once; the output is checked in:
//   fuzz-seed-writer <fuzz folder>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/pdf_writer.h"
#include "support/png_writer.h"

namespace {

using pdfworker::testing::PageSpec;
using pdfworker::testing::PdfWriter;
using pdfworker::testing::PngColorType;
using pdfworker::testing::PngImageSpec;

// Binary mode keeps the bytes as they are. A failure, such as a folder that does not exist, is
// only reported on stderr and the run carries on.
void write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

// Sample i is (i * 37) mod (top + 1), so at depth 4 (top 15) the samples run 0, 5, 10, 15, 4.
// channels alone sets how many samples are made, so it must match the colour type.
PngImageSpec image(PngColorType type, std::uint8_t depth, std::uint32_t width, std::uint32_t height,
                   int channels, bool interlaced = false) {
  PngImageSpec spec;
  spec.width = width;
  spec.height = height;
  spec.color_type = type;
  spec.bit_depth = depth;
  spec.interlaced = interlaced;
  const std::uint32_t top = depth == 16 ? 0xFFFF : (1u << depth) - 1;
  for (std::uint32_t i = 0; i < width * height * static_cast<std::uint32_t>(channels); ++i) {
    spec.samples.push_back(static_cast<std::uint16_t>((i * 37u) % (top + 1)));
  }
  return spec;
}

void write_png_seeds(const std::string& dir) {
  using T = PngColorType;
  write(dir + "/grey1.png", encode_png(image(T::kGrey, 1, 9, 3, 1)));
  write(dir + "/grey4_interlaced.png", encode_png(image(T::kGrey, 4, 7, 5, 1, true)));
  PngImageSpec grey16 = image(T::kGrey, 16, 3, 3, 1);
  // 37 is the second sample of this 16-bit grey image, so the key matches the second pixel.
  grey16.transparency = {37};
  write(dir + "/grey16_trns.png", encode_png(grey16));
  write(dir + "/rgb8.png", encode_png(image(T::kRgb, 8, 4, 4, 3)));
  PngImageSpec rgb16 = image(T::kRgb, 16, 2, 3, 3, true);
  // The key 0, 37, 74 equals the first pixel's three samples, so that pixel matches it.
  rgb16.transparency = {0, 37, 74};
  write(dir + "/rgb16_trns_interlaced.png", encode_png(rgb16));
  // One indexed image per palette depth, each with a full palette of 2^depth entries: entry i is
  // (i*7, i, 255 - i), and the red wraps past 255 at depth 8.
  for (std::uint8_t depth : {1, 2, 4, 8}) {
    PngImageSpec indexed = image(T::kIndexed, depth, 5, 2, 1);
    const std::uint32_t entries = 1u << depth;
    for (std::uint32_t i = 0; i < entries; ++i) {
      indexed.palette.push_back({static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i),
                                 static_cast<std::uint8_t>(255 - i)});
    }
    // Keeps every index within the palette's entries.
    for (auto& sample : indexed.samples) sample = static_cast<std::uint16_t>(sample % entries);
    // Alpha is given for the first two palette entries only; under the PNG rules the later entries
    // stay opaque.
    indexed.transparency = {0, 128};
    write(dir + "/indexed" + std::to_string(depth) + "_trns.png", encode_png(indexed));
  }
  write(dir + "/grey_alpha8.png", encode_png(image(T::kGreyAlpha, 8, 3, 2, 2)));
  write(dir + "/grey_alpha16.png", encode_png(image(T::kGreyAlpha, 16, 2, 2, 2)));
  write(dir + "/rgba8.png", encode_png(image(T::kRgba, 8, 6, 2, 4)));
  write(dir + "/rgba16_interlaced.png", encode_png(image(T::kRgba, 16, 3, 3, 4, true)));
}

// Drawing with the operators a page commonly uses: fills, strokes, text, a clip.
constexpr const char* kDrawing =
    "1 0 0 rg 10 10 30 20 re f 0 0 1 RG 2 w 5 5 m 60 40 l S "
    "q 0 0 40 40 re W n 0 1 0 rg 0 0 80 80 re f Q "
    "BT /F1 12 Tf 5 30 Td (Hi) Tj ET";

// The corpus folder gets seeds for the render fuzzer. The fixture folder gets a.pdf, b.pdf and
// bad.pdf, names without '/' that request lines can open.
void write_pdf_seeds(const std::string& dir, const std::string& fixtures) {
  PageSpec drawn;
  drawn.media_box = "[0 0 72 50]";
  drawn.content = kDrawing;
  drawn.resources = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
  // A copy of the drawn page with a smaller crop box and a quarter turn, so the two pages differ
  // in size and orientation.
  PageSpec turned = drawn;
  turned.crop_box = "[5 5 60 45]";
  turned.rotate = "90";
  std::string two_pages = pdfworker::testing::pdf_with_pages({drawn, turned});
  write(dir + "/two_pages.pdf", two_pages);
  write(fixtures + "/a.pdf", two_pages);
  write(fixtures + "/b.pdf", pdfworker::testing::simple_pdf(3, 30, 20));
  // Only a header line and plain text, so opening this fixture fails.
  write(fixtures + "/bad.pdf", "%PDF-1.7\nthis is not a document\n");

  // Page geometry edge cases: a zero-area box turned 270 degrees, and a box given upper corner
  // first, turned -450 degrees, a negative multiple of 90 beyond one full turn.
  PageSpec degenerate;
  degenerate.media_box = "[0 0 0 0]";
  degenerate.rotate = "270";
  PageSpec odd_rotate;
  odd_rotate.media_box = "[100 100 20 30]";
  odd_rotate.rotate = "-450";
  write(dir + "/odd_boxes.pdf", pdfworker::testing::pdf_with_pages({degenerate, odd_rotate}));

  // An image XObject, hex-encoded.
  PdfWriter with_image;
  // Twelve bytes for a 2 by 2 RGB image at 8 bits, three per pixel; the spaces are skipped and '>'
  // ends the hex data.
  int picture = with_image.add_stream(
      "ff0000 00ff00 0000ff ffffff>",
      "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8 /Filter /ASCIIHexDecode");
  // The page tree node is reserved first because add_page needs its number as the parent, while
  // its own dictionary needs the page's number, so set fills it in afterwards.
  int pages = with_image.reserve();
  PageSpec pictured;
  pictured.media_box = "[0 0 40 40]";
  // The matrix scales the image's unit square to cover the whole 40 by 40 media box.
  pictured.content = "q 40 0 0 40 0 0 cm /Im1 Do Q";
  pictured.resources = "<< /XObject << /Im1 " + std::to_string(picture) + " 0 R >> >>";
  int page = pdfworker::testing::add_page(with_image, pictured, pages);
  with_image.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  pdfworker::testing::add_catalog(with_image, pages);
  write(dir + "/image.pdf", with_image.finish());

  // A shading in a separation colour space painted inside a luminosity soft mask's grey group.
  PdfWriter masked;
  // An axial shading along x from 0 to 40 whose tint runs from 0 to 1, and the Separation's
  // function maps that tint to CMYK black.
  int shading = masked.add(
      "<< /ShadingType 2 /Coords [0 0 40 0] /ColorSpace [/Separation /Black /DeviceCMYK "
      "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>");
  // The mask's form paints only the shading, inside a grey transparency group.
  int mask_group = masked.add_stream(
      "/Sh0 sh",
      "/Type /XObject /Subtype /Form /BBox [0 0 40 40] /Group << /S /Transparency "
      "/CS /DeviceGray >> /Resources << /Shading << /Sh0 " +
          std::to_string(shading) + " 0 R >> >>");
  // ... drawn from a form whose own transparency group is CMYK.
  int cmyk_form = masked.add_stream(
      "/GS0 gs 0 0 0 1 k 0 0 40 40 re f",
      "/Type /XObject /Subtype /Form /BBox [0 0 40 40] /Group << /S /Transparency /CS "
      "/DeviceCMYK /I true >> /Resources << /ExtGState << /GS0 << /SMask << /S /Luminosity "
      "/BC [0] /G " +
          std::to_string(mask_group) + " 0 R >> >> >> >>");
  // Reserved ahead of the page for the same reason as in image.pdf.
  int masked_pages = masked.reserve();
  PageSpec mask_page;
  mask_page.media_box = "[0 0 40 40]";
  mask_page.content = "/Fm0 Do";
  mask_page.resources = "<< /XObject << /Fm0 " + std::to_string(cmyk_form) + " 0 R >> >>";
  int mask_page_number = pdfworker::testing::add_page(masked, mask_page, masked_pages);
  masked.set(masked_pages,
             "<< /Type /Pages /Kids [" + std::to_string(mask_page_number) + " 0 R] /Count 1 >>");
  pdfworker::testing::add_catalog(masked, masked_pages);
  write(dir + "/shading_in_soft_mask.pdf", masked.finish());

  // A page tree whose kid is the tree itself.
  PdfWriter looping;
  // Reserved so the node's own number is known when its Kids array is written; /Count 1 claims a
  // page that no leaf provides.
  int root = looping.reserve();
  looping.set(root, "<< /Type /Pages /Kids [" + std::to_string(root) + " 0 R] /Count 1 >>");
  pdfworker::testing::add_catalog(looping, root);
  write(dir + "/page_tree_loop.pdf", looping.finish());

  // No cross-reference table: the engine must reconstruct it.
  PdfWriter broken;
  int broken_pages = broken.reserve();
  PageSpec plain;
  plain.media_box = "[0 0 20 20]";
  plain.content = "0 g 0 0 10 10 re f";
  int broken_page = pdfworker::testing::add_page(broken, plain, broken_pages);
  broken.set(broken_pages,
             "<< /Type /Pages /Kids [" + std::to_string(broken_page) + " 0 R] /Count 1 >>");
  pdfworker::testing::add_catalog(broken, broken_pages);
  PdfWriter::Options no_xref;
  no_xref.cross_reference = false;
  write(dir + "/no_xref.pdf", broken.finish(no_xref));
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument is taken, the project folder; the seed and fixture folders below it are
  // fixed.
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz-seed-writer <project folder>\n");
    return 2;
  }
  const std::string root = argv[1];
  // std::ofstream creates no folders, so these must already exist, or write reports each file it
  // cannot create.
  write_png_seeds(root + "/tests/fuzz/corpus/png_decode");
  write_pdf_seeds(root + "/tests/fuzz/corpus/builtin_render", root + "/fuzz/fixtures");
  return 0;
}
