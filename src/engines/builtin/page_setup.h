#pragma once

// How one page's drawing is set up, as MuPDF's own page runner and its draw tool set it up: the
// page's default colour spaces, whether its content is drawn inside a page transparency group,
// and whether overprint is simulated.

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "engines/builtin/page_list.h"

namespace pdfworker {

struct PageSetup {
  // The output intent and the page's /DefaultGray, /DefaultRGB, /DefaultCMYK; never null once
  // prepared. Both the interpreter and the device take them.
  fz_default_colorspaces* colorspaces = nullptr;
  // The page is a transparency group (its /Group says so, or its resources or an annotation's
  // appearance blend): the content is drawn in an isolated group, composited onto the paper.
  bool transparency_group = false;
  // The group's blending space; null for the canvas's own.
  fz_colorspace* group_colorspace = nullptr;
  // Non-null when overprint is simulated: the page uses spot colours or overprint, or the
  // output intent is not RGB. The canvas then carries these separations.
  fz_separations* separations = nullptr;
};

// Fills `setup` for `page`. Damaged entries count as absent; throws memory errors, leaving
// `setup` for drop_page_setup.
void prepare_page_setup(fz_context* ctx, pdf_document* doc, const LoadedPage& page,
                        PageSetup* setup);

void drop_page_setup(fz_context* ctx, PageSetup* setup);

}  // namespace pdfworker
