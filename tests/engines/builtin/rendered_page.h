#pragma once

// What the built-in engine's rendering tests share: a document opened from its PDF text, its
// first page rendered, and pixels read back.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "engines/builtin/builtin_engine.h"
#include "engines/pixels/pixel_buffer.h"
#include "support/temp_dir.h"

namespace pdfworker::testing {

using Pixel = std::array<int, 4>;  // blue, green, red, alpha
inline constexpr Pixel kWhite = {255, 255, 255, 255};
inline constexpr Pixel kBlack = {0, 0, 0, 255};
inline constexpr Pixel kRed = {0, 0, 255, 255};

// The document `pdf` holds, loaded by the built-in engine; null, failing the test, when it does
// not open.
inline std::unique_ptr<BuiltInDocument> open_pdf(const std::string& pdf) {
  TempDir dir;
  auto result = load_builtin_document(dir.write_file("page.pdf", pdf));
  if (auto* error = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << "open failed: " << *error;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<BuiltInDocument>>(result));
}

// Page 0 of `pdf` at `scale`; an empty buffer, failing the test, when it cannot be had.
inline PixelBuffer render_first_page(const std::string& pdf, float scale) {
  auto document = open_pdf(pdf);
  if (!document) return PixelBuffer();
  auto result = document->render(0, scale);
  if (auto* error = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << "render failed: " << *error;
    return PixelBuffer();
  }
  return std::move(std::get<PixelBuffer>(result));
}

// The pixel in column `x` of row `y`; white, failing the test, outside the picture.
inline Pixel pixel_at(const PixelBuffer& pixels, std::int64_t x, std::int64_t y) {
  if (x < 0 || y < 0 || x >= std::int64_t{pixels.width()} || y >= std::int64_t{pixels.height()}) {
    ADD_FAILURE() << "pixel (" << x << ", " << y << ") lies outside the picture";
    return kWhite;
  }
  const std::uint8_t* p = pixels.data() + (static_cast<std::uint64_t>(y) * pixels.width() + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace pdfworker::testing
