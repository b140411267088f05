/*
 * Opens a document through the external tool: open_tool_document finds the tool, asks it for a
 * page count and keeps both paths, then each render checks the page index and runs the tool again.
 */
#include "engines/external_tool/tool_document.h"

#include <utility>

#include "engines/external_tool/find_mutool.h"
#include "engines/external_tool/page_count.h"
#include "engines/external_tool/render_with_mutool.h"

namespace pdfworker {
namespace {

constexpr PageSize kToolPageSize{595.0f, 842.0f};

}  // namespace

std::vector<PageSize> ExternalTool::collect_page_sizes() const {
  return std::vector<PageSize>(page_count, kToolPageSize);
}

std::variant<PixelBuffer, std::string> ExternalTool::render(std::uint64_t page, float scale) const {
  // With page_count 3, page 3 gives "page 3 >= 3".
  if (page >= page_count) {
    return "page " + std::to_string(page) + " >= " + std::to_string(page_count);
  }
  return render_with_mutool(tool_path, document_path, page, scale);
}

std::optional<ExternalTool> open_tool_document(const std::string& document_path) {
  std::optional<std::string> tool = find_mutool();
  if (!tool) return std::nullopt;
  std::optional<std::uint64_t> pages = query_page_count(*tool, document_path);
  // A count of 0 or one above kMaxToolPageCount also comes back empty, so page_count is always
  // above zero.
  if (!pages) return std::nullopt;
  return ExternalTool{*pages, std::move(*tool), document_path};
}

}  // namespace pdfworker
