/*
 * Assembles PDF test files from raw object text. PdfWriter hands out object numbers and stores
 * each body as a complete object, in the order bodies are set. finish() joins the objects and,
 * unless told otherwise, appends an xref table built from the byte offsets it recorded. The free
 * functions build on this: add_page numbers a page's content stream and annotations before the
 * page, add_catalog points the trailer's /Root at the catalog, and pdf_with_pages reserves the
 * page tree root first so pages can name it as /Parent before its body is set.
 */
#include "support/pdf_writer.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace pdfworker::testing {

// Post-increment, so numbers start at 1 and object 0 stays the xref's free-list head.
int PdfWriter::reserve() { return next_number_++; }

void PdfWriter::set(int number, std::string body) {
  // Only numbers already handed out by reserve() are accepted. Setting the same number twice
  // appends a second object, and finish() then points the xref at the later one.
  if (number <= 0 || number >= next_number_) {
    throw std::invalid_argument("PdfWriter::set: object number was not reserved");
  }
  std::string text = std::to_string(number) + " 0 obj\n";
  text += body;
  text += "\nendobj\n";
  objects_.push_back(Object{number, std::move(text)});
}

int PdfWriter::add(std::string body) {
  const int number = reserve();
  set(number, std::move(body));
  return number;
}

void PdfWriter::set_stream(int number, std::string_view data, std::string_view dict_entries) {
  std::string body = "<< ";
  body += dict_entries;
  // /Length counts only `data`, not the newline before endstream, so "abc" gives /Length 3.
  body += " /Length " + std::to_string(data.size()) + " >>\nstream\n";
  body += data;
  body += "\nendstream";
  set(number, std::move(body));
}

int PdfWriter::add_stream(std::string_view data, std::string_view dict_entries) {
  const int number = reserve();
  set_stream(number, data, dict_entries);
  return number;
}

std::string PdfWriter::finish(const Options& options) const {
  std::string out = options.header;
  // Indexed by object number; -1 marks a number that was reserved but never set, which the table
  // lists as free.
  std::vector<std::int64_t> offsets(next_number_, -1);
  for (const Object& object : objects_) {
    offsets[object.number] = static_cast<std::int64_t>(out.size());
    out += object.text;
  }
  if (!options.cross_reference) return out;

  const std::int64_t xref_offset = static_cast<std::int64_t>(out.size());
  // A single subsection from 0 covers every reserved number; with three numbers reserved,
  // next_number_ is 4 and the header reads "0 4".
  out += "xref\n0 " + std::to_string(next_number_) + "\n";
  out += "0000000000 65535 f\r\n";
  for (int number = 1; number < next_number_; ++number) {
    char line[32];
    const bool unlisted = std::find(options.unlisted.begin(), options.unlisted.end(), number) !=
                          options.unlisted.end();
    if (offsets[number] >= 0 && !unlisted) {
      // Each entry is exactly 20 bytes: a ten-digit offset, a five-digit generation, the type
      // letter and CR LF.
      std::snprintf(line, sizeof line, "%010lld 00000 n\r\n",
                    static_cast<long long>(offsets[number]));
    } else {
      std::snprintf(line, sizeof line, "0000000000 00001 f\r\n");
    }
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(next_number_) + " " + trailer_ + " >>\n";
  // startxref_shift moves the announced offset away from the real "xref" keyword, so tests can
  // give a reader a wrong pointer.
  out += "startxref\n" + std::to_string(xref_offset + options.startxref_shift) + "\n%%EOF\n";
  return out;
}

namespace {

// Adds the Form XObject as its own object before the annotation that uses it, and returns the
// reference text "N 0 R". All states of one annotation share the spec's /BBox and /Matrix.
std::string appearance_stream(PdfWriter& writer, const AnnotationSpec& spec,
                              std::string_view content) {
  std::string entries = "/Type /XObject /Subtype /Form /BBox " + spec.bbox;
  if (!spec.matrix.empty()) entries += " /Matrix " + spec.matrix;
  entries += " /Resources << >>";
  return std::to_string(writer.add_stream(content, entries)) + " 0 R";
}

int add_annotation(PdfWriter& writer, const AnnotationSpec& spec) {
  std::string body = "<< /Type /Annot /Subtype /" + spec.subtype;
  if (!spec.rect.empty()) body += " /Rect " + spec.rect;
  if (!spec.flags.empty()) body += " /F " + spec.flags;
  // A non-empty `states` takes precedence, and `appearance` is then ignored.
  if (!spec.states.empty()) {
    body += " /AP << /N <<";
    for (const auto& [name, content] : spec.states) {
      body += " /" + name + " " + appearance_stream(writer, spec, content);
    }
    body += " >> >>";
  } else if (!spec.appearance.empty()) {
    body += " /AP << /N " + appearance_stream(writer, spec, spec.appearance) + " >>";
  }
  if (!spec.appearance_state.empty()) body += " /AS /" + spec.appearance_state;
  if (!spec.extra.empty()) body += " " + spec.extra;
  body += " >>";
  return writer.add(std::move(body));
}

}  // namespace

int add_page(PdfWriter& writer, const PageSpec& page, int parent) {
  // Every page gets a content stream, even an empty one, and it is numbered before the annotations
  // and the page.
  const int contents = writer.add_stream(page.content);
  std::string annots;
  for (const AnnotationSpec& annotation : page.annotations) {
    annots += " " + std::to_string(add_annotation(writer, annotation)) + " 0 R";
  }
  std::string body = "<< /Type /Page";
  if (parent > 0) body += " /Parent " + std::to_string(parent) + " 0 R";
  if (!page.media_box.empty()) body += " /MediaBox " + page.media_box;
  if (!page.crop_box.empty()) body += " /CropBox " + page.crop_box;
  if (!page.rotate.empty()) body += " /Rotate " + page.rotate;
  if (!page.resources.empty()) body += " /Resources " + page.resources;
  body += " /Contents " + std::to_string(contents) + " 0 R";
  if (!annots.empty()) body += " /Annots [" + annots + " ]";
  if (!page.extra.empty()) body += " " + page.extra;
  body += " >>";
  return writer.add(std::move(body));
}

int add_catalog(PdfWriter& writer, int pages) {
  const int catalog = writer.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
  writer.set_trailer("/Root " + std::to_string(catalog) + " 0 R");
  return catalog;
}

std::string pdf_with_pages(const std::vector<PageSpec>& pages) {
  PdfWriter writer;
  // Reserved first, so the root is object 1 and the catalog is object 2. One page without
  // annotations then makes the contents 3 and the page 4, and the file order is 2, 3, 4, 1 because
  // the root's body is set last.
  const int root = writer.reserve();
  add_catalog(writer, root);
  std::string kids;
  for (const PageSpec& page : pages) {
    kids += " " + std::to_string(add_page(writer, page, root)) + " 0 R";
  }
  writer.set(
      root, "<< /Type /Pages /Kids [" + kids + " ] /Count " + std::to_string(pages.size()) + " >>");
  return writer.finish();
}

std::string simple_pdf(int page_count, double width, double height) {
  PageSpec page;
  page.media_box = "[0 0 " + pdf_number(width) + " " + pdf_number(height) + "]";
  // A negative count gives a document with no pages; every page is a copy of the same spec.
  return pdf_with_pages(std::vector<PageSpec>(page_count < 0 ? 0 : page_count, page));
}

std::string pdf_number(double value) {
  char text[64];
  // Fixed notation never uses an exponent. The loops below trim it: 612.5 prints as "612.500000"
  // and becomes "612.5", while 100 stops at "100." and then loses the dot.
  std::snprintf(text, sizeof text, "%.6f", value);
  std::string result = text;
  while (!result.empty() && result.back() == '0') result.pop_back();
  if (!result.empty() && result.back() == '.') result.pop_back();
  // A tiny negative value such as -0.0000001 prints as "-0.000000" and would otherwise end up as
  // "-0".
  if (result == "-0") result = "0";
  return result;
}

}  // namespace pdfworker::testing
