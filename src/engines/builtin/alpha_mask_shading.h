#pragma once

// A device between the interpreter and the draw device that lets shadings in Separation and
// DeviceN colour spaces be drawn inside alpha soft masks. There the draw device paints into a
// pixmap that has no colour space, and MuPDF 1.21 crashes converting such a shading to it.

#include <mupdf/fitz.h>

namespace pdfworker {

// Forwards every call to `target` (which it keeps a reference to and closes when closed). Inside
// the definition of an alpha mask, a function-based shading in a Separation or DeviceN space is
// drawn as the same shading in DeviceGray: same geometry, extension, background and function
// alpha, so the same coverage, which is all an alpha mask takes. Throws as MuPDF does.
fz_device* new_alpha_mask_shading_device(fz_context* ctx, fz_device* target);

}  // namespace pdfworker
