#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engines/page_size.h"
#include "engines/pixels/pixel_buffer.h"

namespace pdfworker {

// The built-in engine's label in open replies; hosts match it byte for byte.
inline constexpr const char* kBuiltInEngineLabel = "PDF Worker (MuPDF)";

// Largest pixel block one rendering may produce (bytes); a larger page is refused.
inline constexpr std::uint64_t kMaxPixelBytes = std::uint64_t{4} << 30;

// A PDF document loaded by the built-in engine, with its file bytes and its page list.
// Opaque: only the engine adapter sees the PDF library.
class BuiltInDocument {
 public:
  virtual ~BuiltInDocument() = default;
  virtual std::uint64_t page_count() const = 0;
  // One size per page, in page order (the open reply's sizes).
  virtual std::vector<PageSize> collect_page_sizes() const = 0;
  // Renders page `page` at an already clamped scale onto opaque white, as BGRA pixels. Gives a
  // failure text for a page index not below page_count() ("page {} out of range") and when the
  // page cannot be drawn within the limits.
  virtual std::variant<PixelBuffer, std::string> render(std::uint64_t page, float scale) const = 0;
};

// Reads and loads the file named `path`. On failure gives the whole error text of the open
// reply ("读取 PDF 失败：..." or "PDF 解析失败：...").
std::variant<std::unique_ptr<BuiltInDocument>, std::string> load_builtin_document(
    const std::string& path);

}  // namespace pdfworker
