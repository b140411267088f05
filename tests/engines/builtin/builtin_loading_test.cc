/*
 * Checks how load_builtin_document opens PDF files and which page sizes it reports. The cases
 * cover read failures, documents that must be refused, and damaged files recovered by a rebuild or
 * by a scan for dictionaries with /Contents. They also cover walking the page tree with inherited
 * attributes, and the rules that turn /MediaBox, /CropBox and /Rotate into a size. Each document
 * is built in memory with PdfWriter, written to a temporary file by load_bytes, and opened by
 * load_path. load_path reduces it to an Outcome holding either the sizes or the error text. Sizes
 * are compared as exact floats, so the A4 fallback is spelled out as float constants.
 */
#include "engines/builtin/builtin_engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/pdf_writer.h"
#include "support/temp_dir.h"

namespace pdfworker {
namespace {

using testing::PageSpec;
using testing::PdfWriter;

// The size reported whenever no usable box is found, in points. kA4Height pairs with it, and tests
// compare both with exact float equality.
constexpr float kA4Width = 595.27557373046875f;
constexpr float kA4Height = 841.8897705078125f;

// The outcome of an open: the page sizes, or the error text.
struct Outcome {
  // load_path fills only one of the two, so tests can check error == "" and compare sizes
  // separately.
  std::vector<PageSize> sizes;
  std::string error;
};

// Copies the sizes out, so the Outcome stays valid after the document is destroyed on return. It
// also requires page_count to equal the number of collected sizes, so any mismatch between the two
// fails the calling test.
Outcome load_path(const std::string& path) {
  auto result = load_builtin_document(path);
  // A string alternative means the open failed; the document alternative is then never touched.
  if (auto* error = std::get_if<std::string>(&result)) return Outcome{{}, *error};
  auto& document = std::get<std::unique_ptr<BuiltInDocument>>(result);
  EXPECT_EQ(document->page_count(), document->collect_page_sizes().size());
  return Outcome{document->collect_page_sizes(), ""};
}

// The temporary directory lives only for this call. That is enough because load_path has taken
// everything it needs before returning.
Outcome load_bytes(const std::string& pdf) {
  testing::TempDir dir;
  return load_path(dir.write_file("document.pdf", pdf));
}

// Builds an indirect reference with generation 0: ref(7) gives "7 0 R".
std::string ref(int number) { return std::to_string(number) + " 0 R"; }

// The exact text expected for every file that can be read but not used as a document.
const std::string kInvalid = "PDF 解析失败：Invalid";

// A page with only its media box set. Tests pass an empty string for a page with no /MediaBox of
// its own.
PageSpec sized(const std::string& media_box) {
  PageSpec spec;
  spec.media_box = media_box;
  return spec;
}

// The expected texts keep the operating system message and its error number (2 for a missing file,
// 21 for a directory) after a fixed prefix.
TEST(BuiltInLoading, ReadFailures) {
  testing::TempDir dir;
  struct Case {
    std::string path;
    std::string error;
  };
  // The third path has a NUL byte built with std::string(1, '\0'), since a literal would end
  // there. Its expected text carries no os error number, unlike the other two.
  const std::vector<Case> cases = {
      {dir.file("absent.pdf"), "读取 PDF 失败：No such file or directory (os error 2)"},
      {dir.path(), "读取 PDF 失败：Is a directory (os error 21)"},
      {dir.file("a") + std::string(1, '\0') + ".pdf",
       "读取 PDF 失败：file name contained an unexpected NUL byte"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load_path(c.path).error, c.error) << c.path;
  }
}

// A document whose catalog is `catalog_body` with the page tree as object 2 (one page).
std::string with_catalog(const std::string& catalog_body) {
  PdfWriter writer;
  const int catalog = writer.add(catalog_body);
  // Reserving the tree first lets the page name it as parent, while the tree's /Kids is filled in
  // afterwards with set(). Later tests use the same order.
  const int tree = writer.reserve();
  const int page = testing::add_page(writer, PageSpec{}, tree);
  writer.set(tree, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
  writer.set_trailer("/Root " + ref(catalog));
  return writer.finish();
}

// Each document must fail with kInvalid rather than open with no pages. Either no catalog is
// reachable, or the catalog leads to no page tree and no dictionary with /Contents exists for a
// scan to find.
TEST(BuiltInLoading, UnusableDocumentsAreInvalid) {
  PdfWriter no_catalog;
  no_catalog.add("<< /Type /Font >>");
  // The trailer names only /Info, and the sole object is a font, so nothing can serve as a
  // catalog.
  no_catalog.set_trailer("/Info 1 0 R");

  PdfWriter root_not_a_reference;
  root_not_a_reference.add("<< /Type /Page >>");
  root_not_a_reference.set_trailer("/Root << /Type /Catalog >>");

  PdfWriter tree_without_kids_nor_pages;
  // A /Pages node with /Count 3 but no /Kids. No object in the file has /Contents, so the scan
  // finds nothing; /Count alone does not produce pages.
  const int tree = tree_without_kids_nor_pages.add("<< /Type /Pages /Count 3 >>");
  testing::add_catalog(tree_without_kids_nor_pages, tree);

  struct Case {
    const char* what;
    std::string pdf;
  };
  const std::vector<Case> cases = {
      {"empty file", ""},
      {"plain text", "Dear reader,\nthis is not a PDF file at all.\n"},
      {"header only", "%PDF-1.7\n"},
      {"catalog without /Pages", with_catalog("<< /Type /Catalog >>")},
      {"/Pages not a reference", with_catalog("<< /Type /Catalog /Pages << /Kids [] >> >>")},
      {"no catalog anywhere", no_catalog.finish()},
      {"trailer /Root not a reference", root_not_a_reference.finish()},
      {"tree without /Kids and no dictionary with /Contents", tree_without_kids_nor_pages.finish()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load_bytes(c.pdf).error, kInvalid) << c.what;
  }
}

// Every case breaks the cross-reference data or the chain from the trailer to the pages. Each must
// still open without error and with the expected page count.
TEST(BuiltInLoading, DamagedStructureOpensThroughTheRebuild) {
  const std::string three_pages_text = testing::simple_pdf(3, 300, 400);
  PdfWriter no_root;  // the catalog exists but the trailer does not name it
  const int tree = no_root.reserve();
  const int catalog = no_root.add("<< /Type /Catalog /Pages " + ref(tree) + " >>");
  (void)catalog;
  const int page = testing::add_page(no_root, PageSpec{}, tree);
  no_root.set(tree, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");

  PdfWriter direct_root;  // the trailer holds a catalog of its own instead of naming object 1
  {
    const int kids_node = direct_root.reserve();
    direct_root.add("<< /Type /Catalog /Pages " + ref(kids_node) + " >>");
    const int only_page = testing::add_page(direct_root, PageSpec{}, kids_node);
    direct_root.set(kids_node, "<< /Type /Pages /Kids [" + ref(only_page) + "] /Count 1 >>");
    direct_root.set_trailer("/Root << /Type /Catalog /Pages " + ref(kids_node) + " >>");
  }
  PdfWriter absent_root;  // the trailer names an object that does not exist
  {
    const int kids_node = absent_root.reserve();
    absent_root.add("<< /Type /Catalog /Pages " + ref(kids_node) + " >>");
    const int only_page = testing::add_page(absent_root, PageSpec{}, kids_node);
    absent_root.set(kids_node, "<< /Type /Pages /Kids [" + ref(only_page) + "] /Count 1 >>");
    absent_root.set_trailer("/Root 50 0 R");
  }
  PdfWriter absent_tree;  // /Pages names an object that no rebuild can find: the scan decides
  {
    const int absent_catalog = absent_tree.add("<< /Type /Catalog /Pages 50 0 R >>");
    // The page is given 0 as its parent rather than a real tree node. With /Pages pointing at
    // absent object 50, only the scan for /Contents can count it.
    testing::add_page(absent_tree, sized("[0 0 70 80]"), 0);
    absent_tree.set_trailer("/Root " + ref(absent_catalog));
  }

  // Finished three times below with different Options; every variant must still yield all three
  // pages.
  PdfWriter three_pages;
  {
    const int root = three_pages.reserve();
    testing::add_catalog(three_pages, root);
    PageSpec spec;
    spec.media_box = "[0 0 300 400]";
    std::string kids;
    for (int i = 0; i < 3; ++i) kids += ref(testing::add_page(three_pages, spec, root)) + " ";
    three_pages.set(root, "<< /Type /Pages /Kids [" + kids + "] /Count 3 >>");
  }
  // Each option damages one part of the layout: the header is emptied, the startxref offset is
  // moved 17 bytes, or the cross-reference section with its trailer is left out.
  PdfWriter::Options no_header;
  no_header.header = "";
  PdfWriter::Options wrong_startxref;
  wrong_startxref.startxref_shift = 17;
  PdfWriter::Options no_xref;
  no_xref.cross_reference = false;

  struct Case {
    const char* what;
    std::string pdf;
    std::size_t pages;
  };
  const std::vector<Case> cases = {
      {"intact", three_pages_text, 3},
      {"no %PDF- header", three_pages.finish(no_header), 3},
      {"startxref offset wrong", three_pages.finish(wrong_startxref), 3},
      {"no xref, trailer or startxref", three_pages.finish(no_xref), 3},
      {"trailer without /Root", no_root.finish(), 1},
      {"trailer /Root a direct dictionary", direct_root.finish(), 1},
      {"trailer /Root names an absent object", absent_root.finish(), 1},
      {"/Pages names an absent object", absent_tree.finish(), 1},
  };
  for (const Case& c : cases) {
    const Outcome outcome = load_bytes(c.pdf);
    EXPECT_EQ(outcome.error, "") << c.what;
    EXPECT_EQ(outcome.sizes.size(), c.pages) << c.what;
  }
}

// The tree root is left out of the xref, yet the expected size comes from its /MediaBox. So the
// rebuild must have found it, and the page was reached by walking the tree.
TEST(BuiltInLoading, TreeRootMissingFromTheXrefIsFoundByTheRebuild) {
  PdfWriter writer;
  const int root = writer.reserve();
  testing::add_catalog(writer, root);
  const int page = testing::add_page(writer, sized(""), root);
  writer.set(root, "<< /Type /Pages /MediaBox [0 0 300 400] /Kids [" + ref(page) + "] >>");
  // unlisted holds the object numbers the writer omits from the cross-reference table.
  PdfWriter::Options unlisted;
  unlisted.unlisted = {root};
  // Through the tree the page inherits its size; a scan would give it the A4 default.
  EXPECT_EQ(load_bytes(writer.finish(unlisted)).sizes, (std::vector<PageSize>{{300, 400}}));
}

// An empty /Kids array is a valid tree with zero pages. The /Kids-less tree with no /Contents
// anywhere in UnusableDocumentsAreInvalid fails instead.
TEST(BuiltInLoading, EmptyKidsOpensWithNoPages) {
  PdfWriter writer;
  const int tree = writer.add("<< /Type /Pages /Kids [] /Count 0 >>");
  testing::add_catalog(writer, tree);
  const Outcome outcome = load_bytes(writer.finish());
  EXPECT_EQ(outcome.error, "");
  EXPECT_TRUE(outcome.sizes.empty());
}

// Pages come out depth first in /Kids order: inner's two, then last, then rotate_ignored. first
// inherits CropBox 300x400 from inner and Rotate 90 from root, giving 400 x 300. second has its
// own box and Rotate 0, giving 200 x 250. last and rotate_ignored take the root's 612 x 792 turned
// by 90, giving 792 x 612.
TEST(BuiltInLoading, InheritanceFollowsInnerNodesInKidsOrder) {
  PdfWriter writer;
  const int root = writer.reserve();
  testing::add_catalog(writer, root);
  // Made first so that object numbers do not follow page order.
  const int last = testing::add_page(writer, sized(""), root);
  PageSpec not_counting = sized("");
  not_counting.rotate = "/Ninety";  // does not count: the inherited 90 holds
  const int rotate_ignored = testing::add_page(writer, not_counting, root);
  const int inner = writer.reserve();
  const int first = testing::add_page(writer, sized(""), inner);
  PageSpec own = sized("[0 0 200 250]");
  own.rotate = "0";
  const int second = testing::add_page(writer, own, inner);
  writer.set(inner, "<< /Type /Pages /Parent " + ref(root) + " /CropBox [0 0 300 400] /Kids [" +
                        ref(first) + " " + ref(second) + "] /Count 2 >>");
  writer.set(root, "<< /Type /Pages /MediaBox [0 0 612 792] /Rotate 90 /Kids [" + ref(inner) + " " +
                       ref(last) + " " + ref(rotate_ignored) + "] /Count 4 >>");

  const Outcome outcome = load_bytes(writer.finish());
  ASSERT_EQ(outcome.error, "");
  const std::vector<PageSize> expected = {{400, 300}, {200, 250}, {792, 612}, {792, 612}};
  EXPECT_EQ(outcome.sizes, expected);
}

// Root's kids give first (100 x 100). empty_inner has no /Kids and adds nothing, 999 0 R names no
// object, and the bare 5 is no reference. inner gives second (200 x 200); its kids inner, root and
// first were already visited. The repeated first and root are skipped too, so each page counts
// once and the loops end.
TEST(BuiltInLoading, RevisitedKidsAndLoopsAreSkipped) {
  PdfWriter writer;
  const int root = writer.reserve();
  testing::add_catalog(writer, root);
  const int inner = writer.reserve();
  const int first = testing::add_page(writer, sized("[0 0 100 100]"), root);
  const int second = testing::add_page(writer, sized("[0 0 200 200]"), inner);
  const int empty_inner = writer.add("<< /Type /Pages /Count 0 >>");
  writer.set(inner, "<< /Type /Pages /Kids [" + ref(second) + " " + ref(inner) + " " + ref(root) +
                        " " + ref(first) + "] >>");
  writer.set(root, "<< /Type /Pages /Kids [" + ref(first) + " " + ref(empty_inner) + " 999 0 R 5 " +
                       ref(inner) + " " + ref(first) + " " + ref(root) + "] >>");

  const Outcome outcome = load_bytes(writer.finish());
  ASSERT_EQ(outcome.error, "");
  const std::vector<PageSize> expected = {{100, 100}, {200, 200}};
  EXPECT_EQ(outcome.sizes, expected);
}

// A node with /Kids but without /Type /Pages is taken as a page itself. Its /MediaBox gives 100 x
// 150, and its 200 x 200 child is never reached.
TEST(BuiltInLoading, InnerNodeWithoutPagesTypeIsOnePage) {
  PdfWriter writer;
  const int root = writer.reserve();
  testing::add_catalog(writer, root);
  const int node = writer.reserve();
  const int hidden = testing::add_page(writer, sized("[0 0 200 200]"), node);
  writer.set(node, "<< /Kids [" + ref(hidden) + "] /MediaBox [0 0 100 150] >>");
  writer.set(root, "<< /Type /Pages /Kids [" + ref(node) + "] >>");

  const Outcome outcome = load_bytes(writer.finish());
  ASSERT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.sizes, (std::vector<PageSize>{{100, 150}}));
}

// The tree root has no /Kids, so pages come from scanning every dictionary with /Contents, in file
// order rather than object-number order.
TEST(BuiltInLoading, RootWithoutKidsScansDictionariesWithContentsInFileOrder) {
  PdfWriter writer;
  const int root = writer.add("<< /Type /Pages /MediaBox [0 0 50 50] /Rotate 90 /Count 2 >>");
  testing::add_catalog(writer, root);
  const int later = writer.reserve();
  const int earlier = writer.reserve();
  const int contents = writer.add_stream("");
  // Written in the order: earlier (higher number) first.
  writer.set(earlier, "<< /Type /Page /Parent " + ref(root) + " /MediaBox [0 0 300 300] " +
                          "/Contents " + ref(contents) + " >>");
  writer.add("<< /Type /Page /MediaBox [0 0 10 10] >>");  // no /Contents: not a page
  writer.set(later, "<< /Type /Page /Parent " + ref(root) + " /Contents " + ref(contents) + " >>");

  const Outcome outcome = load_bytes(writer.finish());
  ASSERT_EQ(outcome.error, "");
  // Nothing is inherited from the tree root in a scan.
  const std::vector<PageSize> expected = {{300, 300}, {kA4Width, kA4Height}};
  EXPECT_EQ(outcome.sizes, expected);
}

TEST(BuiltInLoading, BoxAndRotateValueRules) {
  struct Case {
    const char* what;
    std::string media_box;
    std::string crop_box;
    std::string rotate;
    PageSize size;
  };
  // Box rules: at least four numbers are needed and only the first four count, and corners are put
  // in order. A side under 1 is raised to 1, but a 0.0001 side falls back to A4. /CropBox is
  // intersected with /MediaBox; an empty intersection gives A4, while an unusable /CropBox is
  // ignored. /Rotate is truncated toward zero, then taken modulo 360, so -90.9 gives 270 and 450
  // gives 90. Only 90 and 270 swap the sides.
  const std::vector<Case> cases = {
      {"plain", "[0 0 612 792]", "", "", {612, 792}},
      {"reversed corners", "[612 792 0 0]", "", "", {612, 792}},
      {"extra elements ignored", "[0 0 612 792 1 2]", "", "", {612, 792}},
      {"reals", "[0 0 612.5 792.25]", "", "", {612.5, 792.25}},
      {"three elements do not count", "[0 0 612]", "", "", {kA4Width, kA4Height}},
      {"a name does not count", "[0 0 /Wide 792]", "", "", {kA4Width, kA4Height}},
      {"no media box", "", "", "", {kA4Width, kA4Height}},
      {"tiny sides raised to 1", "[0 0 0.5 0.5]", "", "", {1, 1}},
      {"degenerate side", "[0 0 0.0001 500]", "", "", {kA4Width, kA4Height}},
      {"degenerate side turned", "[0 0 0.0001 500]", "", "90", {kA4Height, kA4Width}},
      {"crop inside", "[0 0 612 792]", "[0 0 300 400]", "", {300, 400}},
      {"crop outside", "[0 0 612 792]", "[700 0 800 100]", "", {kA4Width, kA4Height}},
      {"crop not counting", "[0 0 612 792]", "[0 0 300]", "", {612, 792}},
      {"rotate 90", "[0 0 612 792]", "", "90", {792, 612}},
      {"rotate 270", "[0 0 612 792]", "", "270", {792, 612}},
      {"rotate -90", "[0 0 612 792]", "", "-90", {792, 612}},
      {"rotate 450", "[0 0 612 792]", "", "450", {792, 612}},
      {"rotate 180", "[0 0 612 792]", "", "180", {612, 792}},
      {"rotate 45", "[0 0 612 792]", "", "45", {612, 792}},
      {"rotate 360", "[0 0 612 792]", "", "360", {612, 792}},
      {"real rotate truncated", "[0 0 612 792]", "", "90.7", {792, 612}},
      {"negative real truncated toward zero", "[0 0 612 792]", "", "-90.9", {792, 612}},
      {"real truncated below 90", "[0 0 612 792]", "", "89.9", {612, 792}},
      {"rotate a name", "[0 0 612 792]", "", "/R90", {612, 792}},
  };
  for (const Case& c : cases) {
    PageSpec spec;
    spec.media_box = c.media_box;
    spec.crop_box = c.crop_box;
    spec.rotate = c.rotate;
    // The degenerate-side case with Rotate 90 gives A4 turned, so rotation is applied after the
    // fallback.
    const Outcome outcome = load_bytes(testing::pdf_with_pages({spec}));
    EXPECT_EQ(outcome.error, "") << c.what;
    EXPECT_EQ(outcome.sizes, std::vector<PageSize>{c.size}) << c.what;
  }
}

// A /MediaBox given as a reference to an array object is resolved and used like a direct array.
TEST(BuiltInLoading, BoxGivenByReferenceCounts) {
  PdfWriter writer;
  const int root = writer.reserve();
  testing::add_catalog(writer, root);
  const int box = writer.add("[0 0 123 456]");
  PageSpec spec;
  spec.media_box = ref(box);
  const int page = testing::add_page(writer, spec, root);
  writer.set(root, "<< /Type /Pages /Kids [" + ref(page) + "] >>");
  EXPECT_EQ(load_bytes(writer.finish()).sizes, (std::vector<PageSize>{{123, 456}}));
}

}  // namespace
}  // namespace pdfworker
