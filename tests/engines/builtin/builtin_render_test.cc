/*
 * Renders single pages of small generated PDFs with the built-in engine and checks the pixel
 * buffers. Checks cover buffer size for a page size and scale, page colour, rotation, cropping,
 * clipping and inherited resources. Further tests cover annotation drawing, transparency groups,
 * overprint, the size limit, broken content, some corpus files, and silence on stderr for damaged
 * input. Most tests build a PageSpec, turn it into a file with pdf_with_pages or PdfWriter, and
 * pass it to render_first_page. pixel_at counts rows from the top while PDF y grows upward, so
 * shapes at y 100..200 land in the upper rows.
 */
#include "engines/builtin/builtin_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "rendered_page.h"
#include "support/pdf_writer.h"
#include "support/temp_dir.h"

namespace pdfworker {
namespace {

using testing::AnnotationSpec;
using testing::PageSpec;

using testing::kBlack;
using testing::kRed;
using testing::kWhite;
using testing::open_pdf;
using testing::Pixel;
using testing::pixel_at;
using testing::render_first_page;

// Renders page 0 of a one-page document; fails the test on a failure text.
PixelBuffer render_page(const PageSpec& page, float scale) {
  return render_first_page(testing::pdf_with_pages({page}), scale);
}

// Checks every byte, alpha included, so a transparent or partly painted pixel fails it.
bool all_white(const PixelBuffer& pixels) {
  for (std::uint64_t i = 0; i < pixels.byte_len(); ++i) {
    if (pixels.data()[i] != 255) return false;
  }
  return true;
}

// An empty media_box leaves the page without /MediaBox, so it takes the A4 default of 595 x 841
// pixels at scale 1.
PageSpec page_of(const std::string& media_box, const std::string& content = "") {
  PageSpec spec;
  spec.media_box = media_box;
  spec.content = content;
  return spec;
}

TEST(BuiltInRender, PixelSizes) {
  struct Case {
    const char* what;
    std::string media_box;
    std::string rotate;
    float scale;
    std::uint32_t width, height;
  };
  const std::vector<Case> cases = {
      {"A4 default", "", "", 1.0f, 595, 841},
      {"A4 at 0.4", "", "", 0.4f, 238, 336},
      {"letter at 1.5", "[0 0 612 792]", "", 1.5f, 918, 1188},
      {"turned", "[0 0 612 792]", "90", 1.0f, 792, 612},
      {"100 at 0.7", "[0 0 100 100]", "", 0.7f, 70, 70},
  };
  for (const Case& c : cases) {
    PageSpec spec = page_of(c.media_box);
    spec.rotate = c.rotate;
    const PixelBuffer pixels = render_page(spec, c.scale);
    EXPECT_EQ(pixels.width(), c.width) << c.what;
    EXPECT_EQ(pixels.height(), c.height) << c.what;
  }
}

TEST(BuiltInRender, BlankPageIsOpaqueWhite) {
  const PixelBuffer pixels = render_page(page_of(""), 1.0f);
  // 595 x 841 pixels at four bytes each: 595 * 841 * 4 = 2001580.
  ASSERT_EQ(pixels.byte_len(), 2001580u);
  EXPECT_TRUE(all_white(pixels));
}

TEST(BuiltInRender, RotationTurnsThePageClockwise) {
  // The content blackens the upper-left quarter of a 200 x 200 page.
  struct Case {
    const char* rotate;
    int black_column, black_row;  // quarter that must be black, 0 or 1 each
  };
  // The black quarter moves clockwise: 90 puts it top right, 180 bottom right and 270 bottom left.
  const std::vector<Case> cases = {{"0", 0, 0}, {"90", 1, 0}, {"180", 1, 1}, {"270", 0, 1}};
  for (const Case& c : cases) {
    PageSpec spec = page_of("[0 0 200 200]", "0 g 0 100 100 100 re f");
    spec.rotate = c.rotate;
    const PixelBuffer pixels = render_page(spec, 1.0f);
    ASSERT_EQ(pixels.width(), 200u);
    for (int column = 0; column < 2; ++column) {
      for (int row = 0; row < 2; ++row) {
        const bool black = column == c.black_column && row == c.black_row;
        // Sampling at 50 or 150 hits the centre of each 100 x 100 quarter, away from its edges.
        EXPECT_EQ(pixel_at(pixels, 50 + 100 * column, 50 + 100 * row), black ? kBlack : kWhite)
            << "rotate " << c.rotate << " quarter " << column << "," << row;
      }
    }
  }
}

TEST(BuiltInRender, ResourcesInheritedFromPagesNodesAreDrawn) {
  // Root node -> inner node -> page. The page draws form /Fm1 over its upper-left quarter, so
  // that quarter is black only when the /Resources that reach the page define /Fm1.
  struct Case {
    const char* what;
    bool on_root, on_inner;
    std::string page_resources;  // empty: the page has none of its own
    Pixel upper_left;
  };
  const std::vector<Case> cases = {
      {"defined on the root, two levels up", true, false, "", kBlack},
      {"defined on the inner node", false, true, "", kBlack},
      {"the page's own resources replace them", true, true, "<< >>", kWhite},
  };
  for (const Case& c : cases) {
    testing::PdfWriter writer;
    const int root = writer.reserve();
    testing::add_catalog(writer, root);
    const int form = writer.add_stream("0 g 0 0 100 100 re f",
                                       "/Type /XObject /Subtype /Form /BBox [0 0 100 100]");
    const std::string resources =
        "/Resources << /XObject << /Fm1 " + std::to_string(form) + " 0 R >> >>";
    const int inner = writer.reserve();
    // The cm shifts the form's 0..100 box up by 100, into the upper-left quarter.
    PageSpec spec = page_of("[0 0 200 200]", "q 1 0 0 1 0 100 cm /Fm1 Do Q");
    // Empty leaves the page without /Resources, so /Fm1 must come from an ancestor node. "<< >>"
    // is a /Resources of its own that hides theirs.
    spec.resources = c.page_resources;
    const int page = testing::add_page(writer, spec, inner);
    writer.set(inner, "<< /Type /Pages /Parent " + std::to_string(root) + " 0 R /Kids [" +
                          std::to_string(page) + " 0 R] /Count 1 " + (c.on_inner ? resources : "") +
                          " >>");
    writer.set(root, "<< /Type /Pages /Kids [" + std::to_string(inner) + " 0 R] /Count 1 " +
                         (c.on_root ? resources : "") + " >>");
    const PixelBuffer pixels = render_first_page(writer.finish(), 1.0f);
    EXPECT_EQ(pixel_at(pixels, 50, 50), c.upper_left) << c.what;
    EXPECT_EQ(pixel_at(pixels, 150, 150), kWhite) << c.what;
  }
}

// Crop [100 100 400 500] gives a 300 x 400 picture whose pixel (0, 0) is page point (100, 500).
// The two 10-point squares sit in its opposite corners.
TEST(BuiltInRender, CropBoxPlacesItsUpperLeftCornerAtTheOrigin) {
  PageSpec spec = page_of("[0 0 612 792]", "0 g 100 490 10 10 re f 390 100 10 10 re f");
  spec.crop_box = "[100 100 400 500]";
  const PixelBuffer pixels = render_page(spec, 1.0f);
  ASSERT_EQ(pixels.width(), 300u);
  ASSERT_EQ(pixels.height(), 400u);
  EXPECT_EQ(pixel_at(pixels, 5, 5), kBlack);      // (100, 500) is the top-left corner
  EXPECT_EQ(pixel_at(pixels, 295, 395), kBlack);  // (400, 100) the bottom-right one
  EXPECT_EQ(pixel_at(pixels, 15, 15), kWhite);
  EXPECT_EQ(pixel_at(pixels, 150, 200), kWhite);
}

TEST(BuiltInRender, DrawingIsClippedToTheVisibleBox) {
  // A page of 0.5 x 0.5 points is shown as 1 x 1 point: at scale 4 only the 2 x 2 pixels of
  // the box itself, at the bottom left, may be painted.
  const PixelBuffer small = render_page(page_of("[0 0 0.5 0.5]", "0 g -50 -50 100 100 re f"), 4);
  ASSERT_EQ(small.width(), 4u);
  ASSERT_EQ(small.height(), 4u);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      // Rows count down from the top, so the bottom-left 2 x 2 block is x below 2 with y 2 or 3.
      const bool inside = x < 2 && y >= 2;
      EXPECT_EQ(pixel_at(small, x, y), inside ? kBlack : kWhite) << x << "," << y;
    }
  }
  // A crop box outside the media box has no visible area: A4 size, nothing drawn.
  PageSpec outside = page_of("[0 0 612 792]", "0 g -1000 -1000 5000 5000 re f");
  outside.crop_box = "[700 0 800 100]";
  const PixelBuffer empty = render_page(outside, 1.0f);
  EXPECT_EQ(empty.width(), 595u);
  EXPECT_EQ(empty.height(), 841u);
  EXPECT_TRUE(all_white(empty));
}

// A black square sized to fill the page's upper-left quarter through its /Rect. Only /F changes
// between cases.
AnnotationSpec black_square(const std::string& flags) {
  AnnotationSpec annotation;
  annotation.rect = "[0 100 100 200]";  // the page's upper-left quarter
  annotation.flags = flags;
  annotation.appearance = "0 g 0 0 100 100 re f";
  return annotation;
}

// The page is painted red, so a skipped annotation leaves red where the square would be. /F 2 or
// 32, alone or combined (34, 6), stops drawing; 4 or no /F lets it through.
TEST(BuiltInRender, AnnotationFlagsDecideWhetherTheyAreDrawn) {
  struct Case {
    const char* flags;
    bool drawn;
  };
  const std::vector<Case> cases = {{"", true},    {"4", true},   {"2", false},
                                   {"32", false}, {"34", false}, {"6", false}};
  for (const Case& c : cases) {
    PageSpec spec = page_of("[0 0 200 200]", "1 0 0 rg 0 0 200 200 re f");
    spec.annotations = {black_square(c.flags)};
    const PixelBuffer pixels = render_page(spec, 1.0f);
    EXPECT_EQ(pixel_at(pixels, 50, 50), c.drawn ? kBlack : kRed) << "/F " << c.flags;
    EXPECT_EQ(pixel_at(pixels, 150, 150), kRed) << "/F " << c.flags;
  }
}

TEST(BuiltInRender, AppearanceIsFittedToRect) {
  struct Case {
    const char* what;
    std::string bbox, matrix, content;
  };
  // Each appearance covers its whole transformed /BBox, which must land on the upper-right
  // quarter [100 100 200 200].
  const std::vector<Case> cases = {
      {"same size", "[0 0 100 100]", "", "0 g 0 0 100 100 re f"},
      {"scaled up", "[0 0 10 10]", "", "0 g 0 0 10 10 re f"},
      {"offset box", "[50 50 60 60]", "", "0 g 50 50 10 10 re f"},
      {"matrix applied before fitting", "[0 0 10 10]", "[2 0 0 2 0 0]", "0 g 0 0 10 10 re f"},
  };
  // In the matrix case /Matrix doubles the 10-point box to 20. That transformed box, not the raw
  // /BBox, is stretched onto the 100-point rect, so the content still fills it.
  for (const Case& c : cases) {
    AnnotationSpec annotation;
    annotation.rect = "[100 100 200 200]";
    annotation.bbox = c.bbox;
    annotation.matrix = c.matrix;
    annotation.appearance = c.content;
    PageSpec spec = page_of("[0 0 200 200]");
    spec.annotations = {annotation};
    const PixelBuffer pixels = render_page(spec, 1.0f);
    // (105, 5) and (195, 95) lie inside the upper-right quarter; (95, 5) and (105, 105) lie just
    // left of it and just below it.
    EXPECT_EQ(pixel_at(pixels, 105, 5), kBlack) << c.what;
    EXPECT_EQ(pixel_at(pixels, 195, 95), kBlack) << c.what;
    EXPECT_EQ(pixel_at(pixels, 95, 5), kWhite) << c.what;
    EXPECT_EQ(pixel_at(pixels, 105, 105), kWhite) << c.what;
  }
}

// "On" draws black. "Off", an empty state and a name missing from the states map are all expected
// to show the Off appearance, 0.5 gray read as 127. Without a /Rect nothing is drawn at all.
TEST(BuiltInRender, AppearanceStateSelection) {
  const Pixel gray = {127, 127, 127, 255};
  struct Case {
    const char* state;
    bool with_rect;
    Pixel expected;
  };
  const std::vector<Case> cases = {{"On", true, kBlack},
                                   {"Off", true, gray},
                                   {"", true, gray},
                                   {"Missing", true, gray},
                                   {"On", false, kWhite}};
  for (const Case& c : cases) {
    AnnotationSpec annotation;
    annotation.rect = c.with_rect ? "[0 0 200 200]" : "";
    annotation.states = {{"On", "0 g 0 0 100 100 re f"}, {"Off", "0.5 g 0 0 100 100 re f"}};
    annotation.appearance_state = c.state;
    PageSpec spec = page_of("[0 0 200 200]");
    spec.annotations = {annotation};
    const Pixel got = pixel_at(render_page(spec, 1.0f), 100, 100);
    // A tolerance of 1 per channel lets 0.5 gray come out as 127 or 128.
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(got[k], c.expected[k], 1) << "/AS " << c.state << " rect " << c.with_rect;
    }
  }
}

// A 100 x 100 page whose /Resources may name one form holding `form_content`.
struct ColorCase {
  const char* what;
  std::string content;
  std::string resources;     // here and in `form_resources`, "FORM" stands for the form's reference
  std::string form_content;  // empty: no form
  std::string form_resources;
  std::string page_extra;
  Pixel left, middle, right;  // at x 20, 50 and 80 of row 50
};

// Builds the page with an optional form object, renders at scale 1 and samples row 50 at three x
// positions.
void expect_colors(const ColorCase& c) {
  testing::PdfWriter writer;
  const int pages = writer.reserve();
  testing::add_catalog(writer, pages);
  PageSpec spec = page_of("[0 0 100 100]", c.content);
  spec.resources = c.resources;
  spec.extra = c.page_extra;
  if (!c.form_content.empty()) {
    // Reserving the form number before writing its stream lets "FORM" be replaced in both resource
    // texts, including a form that names itself.
    const int form = writer.reserve();
    const auto with_form = [form](std::string text) {
      // Searching again from the start after each replacement ends, because the inserted "N 0 R"
      // never contains "FORM".
      for (auto at = text.find("FORM"); at != std::string::npos; at = text.find("FORM")) {
        text.replace(at, 4, std::to_string(form) + " 0 R");
      }
      return text;
    };
    writer.set_stream(form, c.form_content,
                      "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources " +
                          with_form(c.form_resources));
    // Without form_content the page resources are used as written, so only cases with a form may
    // use the placeholder.
    spec.resources = with_form(spec.resources);
  }
  const int page = testing::add_page(writer, spec, pages);
  writer.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  const PixelBuffer pixels = render_first_page(writer.finish(), 1.0f);
  EXPECT_EQ(pixel_at(pixels, 20, 50), c.left) << c.what;
  EXPECT_EQ(pixel_at(pixels, 50, 50), c.middle) << c.what;
  EXPECT_EQ(pixel_at(pixels, 80, 50), c.right) << c.what;
}

// Bytes run blue, green, red, alpha. Cyan (green plus blue) sets bytes 0 and 1, and magenta (red
// plus blue) sets bytes 0 and 2.
constexpr Pixel kBlue = {255, 0, 0, 255};
constexpr Pixel kMagenta = {255, 0, 255, 255};
constexpr Pixel kCyan = {255, 255, 0, 255};

TEST(BuiltInRender, PageIsATransparencyGroup) {
  // Blending against the white paper instead of inside the page's own group inverts colours:
  // red in /Difference over white gives cyan.
  const std::string difference = "<< /ExtGState << /GS0 << /BM /Difference >> >> >>";
  // Blue fills x 0..60 and red x 40..100, so x 20 samples blue, x 80 red and x 50 the blended
  // overlap. In the loop case the form's resources name the form again, and rendering must still
  // finish with red.
  const std::string overlap = "0 0 1 rg 0 0 60 100 re f /GS0 gs 1 0 0 rg 40 0 60 100 re f";
  const std::vector<ColorCase> cases = {
      {"blend mode in the page's resources", "/GS0 gs 1 0 0 rg 0 0 50 100 re f", difference, "", "",
       "", kRed, kWhite, kWhite},
      {"blend mode inside a form that is no group of its own", "/Fm0 Do",
       "<< /XObject << /Fm0 FORM >> >>", "/GS0 gs 1 0 0 rg 0 0 50 100 re f", difference, "", kRed,
       kWhite, kWhite},
      {"resources that loop back to the form", "/Fm0 Do", "<< /XObject << /Fm0 FORM >> >>",
       "1 0 0 rg 0 0 50 100 re f", "<< /XObject << /Fm0 FORM >> >>", "", kRed, kWhite, kWhite},
      // Red on blue in /Difference: magenta when blended in RGB, black in CMYK.
      {"group blended in DeviceRGB", overlap, difference, "", "",
       "/Group << /S /Transparency /CS /DeviceRGB >>", kBlue, kMagenta, kRed},
      {"group blended in DeviceCMYK", overlap, difference, "", "",
       "/Group << /S /Transparency /CS /DeviceCMYK >>", kBlue, kBlack, kRed},
  };
  for (const ColorCase& c : cases) expect_colors(c);
}

TEST(BuiltInRender, OverprintIsSimulated) {
  // Cyan, then magenta over its right part: with overprint on, the magenta plate leaves the
  // cyan one alone and the overlap prints blue; without it, magenta knocks cyan out.
  const std::string overprint = "/ExtGState << /GS0 << /OP true /op true /OPM 1 >> >>";
  const std::string spot =
      "/ColorSpace << /CS0 [/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
      "/C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>] >>";
  // Cyan fills x 0..60 and magenta x 40..100, so x 50 is the overlap. The /Spot separation at tint
  // 1 maps to [0 1 0 0], full magenta, so it must act like process magenta.
  const std::vector<ColorCase> cases = {
      {"process colours", "1 0 0 0 k 0 0 60 100 re f /GS0 gs 0 1 0 0 k 40 0 60 100 re f",
       "<< " + overprint + " >>", "", "", "", kCyan, kBlue, kMagenta},
      {"a spot colour", "1 0 0 0 k 0 0 60 100 re f /GS0 gs /CS0 cs 1 scn 40 0 60 100 re f",
       "<< " + overprint + " " + spot + " >>", "", "", "", kCyan, kBlue, kMagenta},
      {"a spot colour without overprint",
       "1 0 0 0 k 0 0 60 100 re f /CS0 cs 1 scn 40 0 60 100 re f", "<< " + spot + " >>", "", "", "",
       kCyan, kMagenta, kMagenta},
  };
  for (const ColorCase& c : cases) expect_colors(c);
}

// At scale 0.5 a 1-point side becomes 0 pixels, so the buffer is empty even when the other side is
// 150. At 16383 points and scale 4 each side is 65532, and 65532 * 65532 * 4 = 17177772096 bytes
// exceeds 4294967296, so render returns text.
TEST(BuiltInRender, EmptyAndOversizedPictures) {
  struct Case {
    std::string media_box;
    float scale;
    std::uint32_t width, height;
  };
  for (const Case& c :
       std::vector<Case>{{"[0 0 1 1]", 0.5f, 0, 0}, {"[0 0 1 300]", 0.5f, 0, 150}}) {
    const PixelBuffer pixels = render_page(page_of(c.media_box, "0 g 0 0 1 1 re f"), c.scale);
    EXPECT_EQ(pixels.width(), c.width) << c.media_box;
    EXPECT_EQ(pixels.height(), c.height) << c.media_box;
    EXPECT_EQ(pixels.byte_len(), 0u) << c.media_box;
  }
  auto document = open_pdf(testing::pdf_with_pages({page_of("[0 0 16383 16383]")}));
  ASSERT_TRUE(document);
  auto result = document->render(0, 4.0f);
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result),
            "page too large: 65532 x 65532 pixels need 17177772096 bytes, more than the limit of "
            "4294967296");
  // Page indices start at 0, so index 1 of a one-page document is out of range.
  auto beyond = document->render(1, 1.0f);
  ASSERT_TRUE(std::holds_alternative<std::string>(beyond));
  EXPECT_EQ(std::get<std::string>(beyond), "page 1 out of range");
}

// The black quarter is filled before a missing font, stray brackets, an unknown operator, a
// missing XObject and unbalanced q are met. The red set last is never filled, so (150, 150) stays
// white.
TEST(BuiltInRender, BrokenContentKeepsWhatWasDrawn) {
  const std::string content =
      "0 g 0 100 100 100 re f BT /Missing 12 Tf 10 10 Td (text) Tj ET ]]] 1 2 badop "
      "/Nope Do q q q 1 0 0 rg";
  const PixelBuffer pixels = render_page(page_of("[0 0 200 200]", content), 1.0f);
  EXPECT_EQ(pixel_at(pixels, 50, 50), kBlack);
  EXPECT_EQ(pixel_at(pixels, 150, 150), kWhite);
}

// PDF_WORKER_SHARED_DIR is supplied by the build. GTEST_SKIP ends the whole test, so one
// unreadable file also leaves the later cases unchecked.
TEST(BuiltInRender, CorpusPagesRender) {
  const std::string folder = std::string(PDF_WORKER_SHARED_DIR) + "/corpus/pdf/";
  struct Case {
    const char* file;  // why it is here
    std::uint32_t width, height;
  };
  const std::vector<Case> cases = {
      // Shadings inside soft masks: MuPDF crashes there without default colour spaces.
      {"pdfjs-bug1721218_reduced.pdf", 244, 316},
      {"pdfium-cropped_no_overlap.pdf", 238, 336},  // crop box outside the media box
      {"pdfium-hello_world.pdf", 80, 80},           // non-embedded standard fonts
  };
  for (const Case& c : cases) {
    const std::string path = folder + c.file;
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "corpus file missing: " << path;
    auto loaded = load_builtin_document(path);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<BuiltInDocument>>(loaded)) << c.file;
    auto result = std::get<std::unique_ptr<BuiltInDocument>>(loaded)->render(0, 0.4f);
    ASSERT_TRUE(std::holds_alternative<PixelBuffer>(result)) << c.file;
    const PixelBuffer& pixels = std::get<PixelBuffer>(result);
    EXPECT_EQ(pixels.width(), c.width) << c.file;
    EXPECT_EQ(pixels.height(), c.height) << c.file;
  }
}

// Sends fd 2 to a file while alive; text() gives what was written to it.
class StderrCapture {
 public:
  // saved_ holds a duplicate of the original fd 2. After dup2, fd 2 keeps the file open even
  // though the local UniqueFd closes its descriptor when the constructor ends.
  explicit StderrCapture(const std::string& path) : path_(path), saved_(dup(2)) {
    const UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    dup2(file.get(), 2);
  }
  ~StderrCapture() { restore(); }
  // Restores fd 2 before reading, so no later write lands in the file and the read sees everything
  // written so far.
  std::string text() {
    restore();
    return testing::read_file(path_);
  }

 private:
  // Acts at most once: saved_ is reset after the first call, so the destructor that follows text()
  // does nothing.
  void restore() {
    if (saved_.is_open()) {
      dup2(saved_.get(), 2);
      saved_.reset();
    }
  }
  std::string path_;
  UniqueFd saved_;
};

// Loads and renders a file with no header, startxref off by 5, a kid naming absent object 77, a
// font that is not there and broken content. It also opens a non-PDF, all while fd 2 is captured.
// The captured text must be empty, and it is read before the results are checked.
TEST(BuiltInRender, DamagedFilesWriteNothingToStderr) {
  testing::TempDir dir;
  testing::PdfWriter writer;
  const int root = writer.reserve();
  testing::add_catalog(writer, root);
  PageSpec spec = page_of("[0 0 200 200]", "0 g BT /F1 12 Tf (x) Tj ET 0 0 50 50 re f ]]] bad");
  spec.resources = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /NoSuchFont >> >> >>";
  const int page = testing::add_page(writer, spec, root);
  writer.set(root, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R 77 0 R] >>");
  testing::PdfWriter::Options damaged;
  damaged.header = "";
  damaged.startxref_shift = 5;
  const std::string path = dir.write_file("damaged.pdf", writer.finish(damaged));

  StderrCapture capture(dir.file("stderr.txt"));
  auto result = load_builtin_document(path);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<BuiltInDocument>>(result));
  auto& document = std::get<std::unique_ptr<BuiltInDocument>>(result);
  auto pixels = document->render(0, 1.0f);
  auto failed = load_builtin_document(dir.write_file("text.pdf", "not a pdf"));
  EXPECT_EQ(capture.text(), "");
  EXPECT_TRUE(std::holds_alternative<PixelBuffer>(pixels));
  EXPECT_TRUE(std::holds_alternative<std::string>(failed));
}

}  // namespace
}  // namespace pdfworker
