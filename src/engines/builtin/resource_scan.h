#pragma once

// What a page's resources ask of the drawing, judged as MuPDF judges it for its own pages:
// whether the page needs its own transparency group, whether overprint is turned on, and which
// spot colours a page uses. Each scan follows graphics states, patterns and form XObjects, once
// per object, so shared and looping resources cost one visit.

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

namespace pdfworker {

// True when the resources use a blend mode other than /Normal or hold a form XObject that is a
// transparency group. Throws MuPDF errors.
bool resources_use_blending(fz_context* ctx, pdf_document* doc, pdf_obj* resources);

// True when a graphics state in the resources sets /OP true. Throws MuPDF errors.
bool resources_use_overprint(fz_context* ctx, pdf_document* doc, pdf_obj* resources);

// The spot colorants that /Separation and /DeviceN colour spaces of the resources name (the
// process colorants, /All and /None left out), or null when there are none. A colour space that
// cannot be loaded is skipped. Throws memory errors.
fz_separations* resources_spot_colors(fz_context* ctx, pdf_document* doc, pdf_obj* resources);

}  // namespace pdfworker
