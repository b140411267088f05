#pragma once

// Opens PDF bytes with MuPDF and decides which load failure, if any, they give.

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cstddef>

namespace pdfworker {

enum class LoadFailure {
  kNone,
  kInvalid,
  kMissingIdEntry,
  kPasswordProtected,
  kInvalidEncryption,
  kUnsupportedAlgorithm,
  kOutOfMemory,
};

// Opens `size` bytes at `data` (read in place: they must outlive the document) with the empty
// password. On success sets `*doc` and `*tree_root` (the catalog's /Pages reference, owned by
// the document); the trailer's /Root and the catalog's /Pages are usable references, after one
// forced rebuild of the object table when they were not. Never throws.
LoadFailure open_pdf(fz_context* ctx, const unsigned char* data, std::size_t size,
                     pdf_document** doc, pdf_obj** tree_root);

}  // namespace pdfworker
