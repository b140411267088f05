// Writes the documents that the benchmark generates itself, so that it runs without a corpus:
//
//   make_bench_pdfs OUT_DIR FONT.ttf
//
//   text.pdf            A4, two columns of 7 pt text in an embedded TrueType font (/FontFile2)
//   vector.pdf          A4, thousands of stroked Bezier curves
//   image.pdf           A4 filled by one 2480 x 3508 JPEG made here with libjpeg
//   blend.pdf           A4 page transparency group: translucent rectangles in blend modes
//   pages20k.pdf        20,000 pages of mixed sizes and rotations, page tree three levels deep
//   pages20k-broken.pdf the same bytes with a wrong startxref offset, so readers must repair
#include <ft2build.h>
#include FT_FREETYPE_H
#include <jpeglib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pdfworker::bench {
namespace {

// Objects are numbered from 1 in the order they are added; the file is laid out the same way.
class PdfBuilder {
 public:
  // Appends an empty slot and returns its 1-based number, so kids can name a parent before the
  // parent's body, which lists the kids, is known. An unfilled slot is written as an empty object.
  int reserve() {
    objects_.emplace_back();
    return static_cast<int>(objects_.size());
  }
  // number must come from reserve or add; it indexes slot number - 1.
  void set(int number, std::string body) { objects_[number - 1] = std::move(body); }
  int add(std::string body) {
    const int number = reserve();
    set(number, std::move(body));
    return number;
  }
  // /Length is exactly data.size(); the newline before endstream is not counted. An empty
  // dict_entries still gives a valid dictionary.
  int add_stream(const std::string& dict_entries, const std::string& data) {
    return add("<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
               data + "\nendstream");
  }
  // The whole file with `root` as the catalog; `startxref_shift` moves the startxref offset.
  std::string finish(int root, long startxref_shift = 0) const {
    // The second line is a comment of bytes above 127, which marks the file as binary for readers.
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      // offsets[i] is the byte position of "i+1 0 obj", the figure the xref table needs for that
      // object.
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + objects_[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // One subsection starting at 0, with size + 1 entries; entry 0 is the head of the free list,
    // with generation 65535.
    out += "xref\n0 " + std::to_string(objects_.size() + 1) + "\n0000000000 65535 f \n";
    char entry[32];
    for (std::size_t off : offsets) {
      // Each entry must be exactly 20 bytes: a ten-digit zero-padded offset, a five-digit
      // generation, "n", and space plus newline. For example, offset 15 gives "0000000015 00000 n
      // \n".
      std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
      out += entry;
    }
    // /Size counts object 0 as well. startxref is the xref offset plus the shift, so -1000 names a
    // position 1000 bytes before the "xref" keyword.
    out += "trailer\n<< /Size " + std::to_string(objects_.size() + 1) + " /Root " +
           std::to_string(root) + " 0 R >>\nstartxref\n" +
           std::to_string(static_cast<long>(xref) + startxref_shift) + "\n%%EOF\n";
    return out;
  }

 private:
  std::vector<std::string> objects_;
};

// Deterministic pseudo-random numbers, so every run draws the same pages.
class Lcg {
 public:
  double next() {
    // The state wraps modulo 2^64 through unsigned overflow. Every Lcg starts from the same seed,
    // so each document draws the same sequence on every run, whatever the others draw.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits divided by 2^53 give a double in [0, 1) with every value exact, so
    // rng.next() * n truncates to 0..n-1.
    return static_cast<double>(state_ >> 11) / 9007199254740992.0;
  }

 private:
  std::uint64_t state_ = 0x2545F4914F6CDD1DULL;
};

// Two decimals, so coordinates fall on 0.01 pt: 595.2756 prints as "595.28".
std::string num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

// Reports the stream state after the write: false if the file could not be opened or the write
// failed.
bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A4 in points: 210 mm × 72 / 25.4 = 595.2756 and 297 mm × 72 / 25.4 = 841.8898.
constexpr const char* kA4 = "[0 0 595.2756 841.8898]";

// Objects come out as contents, pages, page, then catalog. Pages is reserved before the page so
// the page's /Parent can name it. page_entries goes straight before ">>", so it must end with a
// space when it is not empty.
std::string single_page_pdf(PdfBuilder& pdf, const std::string& resources,
                            const std::string& content, const std::string& page_entries = "") {
  const int contents = pdf.add_stream("", content);
  const int pages = pdf.reserve();
  const int page = pdf.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox " +
                           kA4 + " /Resources " + resources + " /Contents " +
                           std::to_string(contents) + " 0 R " + page_entries + ">>");
  pdf.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  const int catalog = pdf.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
  return pdf.finish(catalog);
}

// Advance widths of codes 32..126 in glyph space units (1/1000 em), from the font itself.
bool font_widths(const std::string& font_bytes, std::string& widths) {
  FT_Library lib;
  if (FT_Init_FreeType(&lib) != 0) return false;
  FT_Face face;
  // The face reads font_bytes in place, so it is released before the function returns, while
  // font_bytes is still alive.
  bool ok = FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(font_bytes.data()),
                               static_cast<FT_Long>(font_bytes.size()), 0, &face) == 0;
  if (ok) {
    widths = "[";
    for (FT_ULong c = 32; c <= 126; ++c) {
      long w = 0;
      if (FT_Load_Char(face, c, FT_LOAD_NO_SCALE) == 0) {
        // FT_LOAD_NO_SCALE gives font units; × 1000 / units_per_EM converts them to 1/1000 em,
        // with truncation. An advance of 1038 at 2048 units per em gives 506. A code whose glyph
        // fails to load gets width 0.
        w = face->glyph->metrics.horiAdvance * 1000 / face->units_per_EM;
      }
      // This gives 95 entries, matching /FirstChar 32 and /LastChar 126 in text_pdf. They are
      // separated by spaces and closed by "]" after the last one.
      widths += std::to_string(w) + (c < 126 ? " " : "]");
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return ok;
}

std::string text_pdf(const std::string& font_bytes, const std::string& widths) {
  static const char* kWords[] = {"render", "worker", "page",  "pixel",  "stream", "glyph",
                                 "font",   "scale",  "draw",  "vector", "image",  "column",
                                 "buffer", "host",   "reply", "bytes",  "curve",  "text"};
  Lcg rng;
  // 7 pt text with 8.4 pt leading; each "'" below moves down by that leading, then shows its
  // string.
  std::string content = "BT /F1 7 Tf 8.4 TL\n";
  for (int column = 0; column < 2; ++column) {
    // The columns start at x = 40 and x = 310, at y = 800. 90 lines × 8.4 pt take 756 pt, down to
    // about y = 44.
    content += "1 0 0 1 " + num(40 + column * 270) + " 800 Tm\n";
    for (int line = 0; line < 90; ++line) {
      std::string text;
      // Each line reaches at least 62 characters and ends with a space. The words contain no
      // parentheses or backslashes, so the literal string needs no escapes.
      while (text.size() < 62) {
        // next() * 18 truncates to an index from 0 to 17, the 18 words in kWords.
        text += kWords[static_cast<int>(rng.next() * 18)];
        text += ' ';
      }
      content += "(" + text + ") '\n";
    }
  }
  content += "ET\n";

  PdfBuilder pdf;
  // /Length1 is the font's unencoded length; the stream has no filter, so it equals /Length.
  const int file = pdf.add_stream("/Length1 " + std::to_string(font_bytes.size()), font_bytes);
  // Flags 32 marks the font nonsymbolic, which pairs with /WinAnsiEncoding. The other metrics are
  // fixed here, not read from the font.
  const int descriptor = pdf.add(
      "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232]"
      " /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 " +
      std::to_string(file) + " 0 R >>");
  const int font = pdf.add(
      "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 32 /LastChar 126"
      " /Widths " +
      widths + " /Encoding /WinAnsiEncoding /FontDescriptor " + std::to_string(descriptor) +
      " 0 R >>");
  return single_page_pdf(pdf, "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>", content);
}

std::string vector_pdf() {
  Lcg rng;
  // Round line caps and joins.
  std::string content = "1 J 1 j\n";
  for (int i = 0; i < 2000; ++i) {
    // Random stroke colour and a line width from 0.2 to 2.0 pt.
    content += num(rng.next()) + " " + num(rng.next()) + " " + num(rng.next()) + " RG " +
               num(0.2 + rng.next() * 1.8) + " w ";
    double x = rng.next() * 595, y = rng.next() * 842;
    content += num(x) + " " + num(y) + " m ";
    for (int seg = 0; seg < 3; ++seg) {
      // Each "c" takes three points: two control points and the end point. Every point moves up to
      // ±60 pt from the last, so a curve may leave the page and be clipped.
      for (int p = 0; p < 3; ++p) {
        x += (rng.next() - 0.5) * 120;
        y += (rng.next() - 0.5) * 120;
        content += num(x) + " " + num(y) + " ";
      }
      content += "c ";
    }
    content += "S\n";
  }
  PdfBuilder pdf;
  return single_page_pdf(pdf, "<< >>", content);
}

// A page that is a transparency group: what it costs to composite the page as MuPDF does.
std::string blend_pdf() {
  Lcg rng;
  const char* states[] = {"/Multiply", "/Screen", "/Difference", "/Normal"};
  std::string content;
  for (int i = 0; i < 600; ++i) {
    // Rectangles cycle through G0 to G3 by i % 4. Each is 20 to 200 pt on a side, so some reach
    // past the page edge.
    content += "/G" + std::to_string(i % 4) + " gs " + num(rng.next()) + " " + num(rng.next()) +
               " " + num(rng.next()) + " rg " + num(rng.next() * 545) + " " +
               num(rng.next() * 792) + " " + num(20 + rng.next() * 180) + " " +
               num(20 + rng.next() * 180) + " re f\n";
  }
  std::string graphics_states;
  for (int i = 0; i < 4; ++i) {
    // Every state fills at 60 % opacity, so each blend mode is applied against what is already
    // drawn.
    graphics_states += "/G" + std::to_string(i) + " << /BM " + states[i] + " /ca 0.6 >> ";
  }
  PdfBuilder pdf;
  // The /Group entry makes the page itself a transparency group, composited in DeviceRGB.
  return single_page_pdf(pdf, "<< /ExtGState << " + graphics_states + ">> >>", content,
                         "/Group << /S /Transparency /CS /DeviceRGB >> ");
}

// A smooth colour field with some texture, compressed at quality 85.
std::string make_jpeg(int width, int height) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  // libjpeg's standard error manager ends the process on a fatal error, so no failure is returned
  // here.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  // libjpeg allocates the output buffer and grows it as needed; out and out_size are only final
  // after jpeg_finish_compress.
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 85, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  Lcg rng;
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    for (int x = 0; x < width; ++x) {
      const int noise = static_cast<int>(rng.next() * 24);
      // Red ramps from 0 to 199 across the row and green down the image, plus noise of 0 to 23.
      // The largest sum is 222, so the & 0xFF never changes a value.
      row[x * 3 + 0] = static_cast<unsigned char>((x * 200 / width + noise) & 0xFF);
      row[x * 3 + 1] = static_cast<unsigned char>((y * 200 / height + noise) & 0xFF);
      // Blue is the low 7 bits of x ^ y plus noise, at most 150.
      row[x * 3 + 2] = static_cast<unsigned char>(((x ^ y) & 0x7F) + noise);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The bytes are copied into the string before the buffer libjpeg allocated is freed.
  std::string bytes(reinterpret_cast<char*>(out), out_size);
  std::free(out);
  return bytes;
}

std::string image_pdf() {
  const int w = 2480, h = 3508;  // A4 at 300 dpi
  PdfBuilder pdf;
  // DCTDecode passes the JPEG bytes through unchanged, so /Width and /Height must equal the JPEG's
  // own size.
  const int image = pdf.add_stream("/Type /XObject /Subtype /Image /Width " + std::to_string(w) +
                                       " /Height " + std::to_string(h) +
                                       " /ColorSpace /DeviceRGB /BitsPerComponent 8"
                                       " /Filter /DCTDecode",
                                   make_jpeg(w, h));
  // cm scales the image's unit square to the full A4 page.
  return single_page_pdf(pdf, "<< /XObject << /Im0 " + std::to_string(image) + " 0 R >> >>",
                         "q 595.2756 0 0 841.8898 0 0 cm /Im0 Do Q\n");
}

// 20 kids of the root, 10 below each, 100 pages below each of those: 20,000 pages. Sizes cycle
// through A4, Letter, A3, A5 and a wide slide; rotations through 0, 90, 180, 270; the second-
// level nodes carry an inherited /MediaBox that every fifth page uses instead of its own.
std::string pages20k_pdf(long startxref_shift) {
  static const char* kBoxes[] = {"[0 0 595.2756 841.8898]", "[0 0 612 792]",
                                 "[0 0 841.8898 1190.551]", "[0 0 419.5276 595.2756]",
                                 "[0 0 960 540]"};
  PdfBuilder pdf;
  // One standard font, not embedded, shared by every page through the same resources dictionary.
  const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const std::string resources = "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>";
  // Each tree node is reserved before its children, so the children's /Parent can name it.
  const int root = pdf.reserve();
  std::string root_kids;
  int page_number = 0;
  for (int a = 0; a < 20; ++a) {
    const int mid = pdf.reserve();
    root_kids += std::to_string(mid) + " 0 R ";
    std::string mid_kids;
    for (int b = 0; b < 10; ++b) {
      const int leaf_parent = pdf.reserve();
      mid_kids += std::to_string(leaf_parent) + " 0 R ";
      std::string kids;
      for (int c = 0; c < 100; ++c, ++page_number) {
        const std::string content = "BT /F1 18 Tf 36 36 Td (Page " +
                                    std::to_string(page_number + 1) + ") Tj ET\n" +
                                    "0 0 1 RG 4 w 20 20 m 200 120 l S\n";
        const int contents = pdf.add_stream("", content);
        std::string page = "<< /Type /Page /Parent " + std::to_string(leaf_parent) + " 0 R";
        // Pages with number % 5 == 4 (the 5th, 10th, ...) have no /MediaBox of their own and
        // inherit kBoxes[4] from their second-level node.
        if (page_number % 5 != 4) page += std::string(" /MediaBox ") + kBoxes[page_number % 5];
        // Rotation follows number % 4: pages 0, 4, 8 get none, and 1, 2, 3 get 90, 180 and 270.
        if (page_number % 4 != 0) page += " /Rotate " + std::to_string(90 * (page_number % 4));
        page += " /Resources " + resources + " /Contents " + std::to_string(contents) + " 0 R >>";
        kids += std::to_string(pdf.add(page)) + " 0 R ";
      }
      // The /Count values must match the leaves below: 100 here, 1000 per second-level node,
      // 20,000 at the root.
      pdf.set(leaf_parent, "<< /Type /Pages /Parent " + std::to_string(mid) + " 0 R /Kids [" +
                               kids + "] /Count 100 >>");
    }
    pdf.set(mid, "<< /Type /Pages /Parent " + std::to_string(root) + " 0 R /MediaBox " + kBoxes[4] +
                     " /Kids [" + mid_kids + "] /Count 1000 >>");
  }
  pdf.set(root, "<< /Type /Pages /Kids [" + root_kids + "] /Count 20000 >>");
  const int catalog = pdf.add("<< /Type /Catalog /Pages " + std::to_string(root) + " 0 R >>");
  return pdf.finish(catalog, startxref_shift);
}

}  // namespace
}  // namespace pdfworker::bench

int main(int argc, char** argv) {
  using namespace pdfworker::bench;
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_bench_pdfs OUT_DIR FONT.ttf\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::ifstream font_in(argv[2], std::ios::binary);
  const std::string font_bytes((std::istreambuf_iterator<char>(font_in)),
                               std::istreambuf_iterator<char>());
  std::string widths;
  // An empty or unreadable font stops the run before any file is written.
  if (font_bytes.empty() || !font_widths(font_bytes, widths)) {
    std::fprintf(stderr, "make_bench_pdfs: cannot read the font %s\n", argv[2]);
    return 1;
  }
  // The && chain stops at the first failed write, and the files after it are not written.
  const bool ok = write_file(dir + "/text.pdf", text_pdf(font_bytes, widths)) &&
                  write_file(dir + "/vector.pdf", vector_pdf()) &&
                  write_file(dir + "/image.pdf", image_pdf()) &&
                  write_file(dir + "/blend.pdf", blend_pdf()) &&
                  write_file(dir + "/pages20k.pdf", pages20k_pdf(0)) &&
                  // Points into the middle of the body: no xref is found there.
                  write_file(dir + "/pages20k-broken.pdf", pages20k_pdf(-1000));
  if (!ok) {
    std::fprintf(stderr, "make_bench_pdfs: cannot write to %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
