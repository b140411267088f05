#pragma once

// Builds the page list of a loaded PDF document by walking its object model directly.

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cstddef>

#include "engines/builtin/page_geometry.h"

namespace pdfworker {

// One page: its geometry plus the objects the renderer draws from. Both objects are kept
// (pdf_keep_obj) by the list; `resources` is the page's own or inherited /Resources, or null.
struct LoadedPage {
  PageRecord record;
  pdf_obj* page;
  pdf_obj* resources;
};

// Pages in page order, allocated with fz_malloc; released by drop_page_list.
struct PageList {
  LoadedPage* pages = nullptr;
  std::size_t count = 0;
};

enum class PageListStatus { kOk, kInvalid, kOutOfMemory };

// Walks the page tree below `tree_root` (the catalog's /Pages value) in /Kids order with
// inheritance; when the tree is unusable, takes every dictionary with /Contents in file order.
// kInvalid when the tree is unusable and the scan finds nothing (or reading fails); a usable tree
// without pages is kOk with an empty list. Never throws.
PageListStatus build_page_list(fz_context* ctx, pdf_document* doc, pdf_obj* tree_root,
                               PageList* out);

void drop_page_list(fz_context* ctx, PageList* list);

}  // namespace pdfworker
