#pragma once

// Draws a page's annotations from their normal appearances, over what is already drawn.

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "engines/builtin/page_list.h"

namespace pdfworker {

// Runs the page's annotations in /Annots order onto `device`; `ctm` maps page space to the
// device. NoRotate annotations stay upright on a turned page. Errors in one annotation skip it;
// gives FZ_ERROR_MEMORY when memory runs out, else 0.
int run_annotations(fz_context* ctx, fz_device* device, fz_matrix ctm,
                    fz_default_colorspaces* colorspaces, const LoadedPage& page);

}  // namespace pdfworker
