#pragma once

// Shared ending of a run of MuPDF's content interpreter.

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

namespace pdfworker {

// Closes (which restores any graphics state the content left saved) and drops a processor;
// gives the first error code met, or 0, but a memory failure before any other.
int finish_processor(fz_context* ctx, pdf_processor* processor, int first_code);

}  // namespace pdfworker
