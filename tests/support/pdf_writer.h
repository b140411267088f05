#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pdfworker::testing {

// Builds a PDF file from raw object bodies and writes it with a correct cross-reference table.
// Objects are written in the order their bodies were set, so a test can place a higher number
// before a lower one.
class PdfWriter {
 public:
  // Takes the next object number; its body may be set later (others can refer to it first).
  int reserve();
  // Sets the body of object `number`: the text between "N 0 obj" and "endobj".
  void set(int number, std::string body);
  // Reserves a number and sets its body at once.
  int add(std::string body);
  // A stream object: << dict_entries /Length n >> stream ... endstream.
  void set_stream(int number, std::string_view data, std::string_view dict_entries = "");
  int add_stream(std::string_view data, std::string_view dict_entries = "");
  // Trailer entries besides /Size, e.g. "/Root 1 0 R".
  void set_trailer(std::string entries) { trailer_ = std::move(entries); }

  struct Options {
    std::string header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";  // empty: no header at all
    bool cross_reference = true;       // false: objects only, no xref, trailer or startxref
    std::int64_t startxref_shift = 0;  // added to the true offset written after "startxref"
    std::vector<int> unlisted;         // objects written to the file but marked free in the xref
  };
  std::string finish(const Options& options) const;
  std::string finish() const { return finish(Options{}); }

 private:
  struct Object {
    int number = 0;
    std::string text;  // the whole "N 0 obj ... endobj\n"
  };
  int next_number_ = 1;
  std::vector<Object> objects_;  // in file order
  std::string trailer_;
};

// One annotation of a page: its /Rect, /F and a normal appearance (/AP /N).
struct AnnotationSpec {
  std::string subtype = "Square";      // value of /Subtype, a name without '/'
  std::string rect = "[0 0 100 100]";  // empty: no /Rect
  std::string flags;                   // value of /F; empty: none
  std::string bbox = "[0 0 100 100]";  // /BBox of the appearance stream(s)
  std::string matrix;                  // /Matrix of the appearance stream(s); empty: none
  // A single appearance stream's content (used when `states` is empty). Empty with no states:
  // the annotation has no /AP at all.
  std::string appearance;
  // When not empty, /N is a dictionary of these named appearance streams.
  std::vector<std::pair<std::string, std::string>> states;
  std::string appearance_state;  // value of /AS (a name without '/'); empty: none
  std::string extra;             // further raw entries, e.g. "/OC 5 0 R"
};

// One page dictionary; an empty text leaves the entry out.
struct PageSpec {
  std::string media_box = "[0 0 612 792]";
  std::string crop_box;
  std::string rotate;
  std::string content;  // the content stream's data (always written)
  std::string resources = "<< >>";
  std::string extra;  // further raw entries
  std::vector<AnnotationSpec> annotations;
};

// Adds a page object whose /Parent is `parent` (0: no /Parent) and gives its number.
int add_page(PdfWriter& writer, const PageSpec& page, int parent);
// Adds "<< /Type /Catalog /Pages pages 0 R >>", sets the trailer's /Root to it, gives its number.
int add_catalog(PdfWriter& writer, int pages);
// A document whose page tree root holds these pages as its kids.
std::string pdf_with_pages(const std::vector<PageSpec>& pages);
// A simple document of `page_count` blank pages of `width` x `height` points.
std::string simple_pdf(int page_count, double width, double height);
// A number as PDF text, without exponent or trailing zeros.
std::string pdf_number(double value);

}  // namespace pdfworker::testing
