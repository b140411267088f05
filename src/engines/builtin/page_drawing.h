#pragma once

// Draws one page of a loaded document into caller-owned BGRA pixels.

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cstdint>

#include "engines/builtin/page_list.h"

namespace pdfworker {

enum class DrawStatus { kOk, kOutOfMemory };

// Fills `pixels` (width * height * 4 bytes, width and height above 0) with the page on opaque
// white at `scale`: content (in the page's transparency group when it is one), then
// annotations, clipped to the visible box, with the colour set-up of MuPDF's page runner. Errors in
// the page's content keep what was drawn; only memory exhaustion is reported. Empties MuPDF's
// caches afterwards. Never throws.
DrawStatus draw_page(fz_context* ctx, pdf_document* doc, const LoadedPage& page, float scale,
                     std::uint8_t* pixels, int width, int height);

}  // namespace pdfworker
