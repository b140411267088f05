#pragma once

#include <string>

#include "fidelity/image_compare.h"

namespace pdfworker::fidelity {

// Writes `picture` to `path` as an 8-bit RGB PNG; false when the file or the encoder fails.
bool write_png_file(const std::string& path, const RgbPicture& picture);

}  // namespace pdfworker::fidelity
