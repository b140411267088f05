#include "engines/engine_state.h"

#include <algorithm>
#include <new>
#include <utility>

#include "engines/external_tool/find_mutool.h"
#include "engines/external_tool/page_count.h"
#include "engines/external_tool/render_with_mutool.h"

namespace pdfworker {
namespace {

// The tool does not report page sizes; every page is announced as A4 rounded to whole points.
constexpr PageSize kToolPageSize{595.0f, 842.0f};

OpenReply open_with_builtin_engine(EngineState& state, const std::string& path) {
  auto loaded = load_builtin_document(path);
  if (auto* error = std::get_if<std::string>(&loaded)) return OpenReply::failure(std::move(*error));

  auto& document = std::get<std::unique_ptr<BuiltInDocument>>(loaded);
  OpenReply reply;
  reply.ok = true;
  reply.engine = kBuiltInEngineLabel;
  reply.sizes = document->collect_page_sizes();
  state = BuiltIn{std::move(document)};
  return reply;
}

OpenReply open_with_tool(EngineState& state, std::string tool_path, const std::string& path,
                         std::uint64_t page_count) {
  OpenReply reply;
  reply.ok = true;
  reply.engine = "MuPDF";
  reply.sizes.assign(page_count, kToolPageSize);
  state = ExternalTool{page_count, std::move(tool_path), path};
  return reply;
}

RenderOutcome render_reply(std::uint64_t page, std::variant<PixelBuffer, std::string> rendered) {
  if (auto* error = std::get_if<std::string>(&rendered)) {
    return {RenderReply::failure(page, std::move(*error)), std::nullopt};
  }
  PixelBuffer& pixels = std::get<PixelBuffer>(rendered);
  RenderReply reply;
  reply.ok = true;
  reply.page = page;
  reply.width = pixels.width();
  reply.height = pixels.height();
  reply.byte_len = pixels.byte_len();
  return {std::move(reply), std::move(pixels)};
}

std::variant<PixelBuffer, std::string> render_page(const EngineState& state, std::uint64_t page,
                                                   float scale) {
  if (const auto* tool = std::get_if<ExternalTool>(&state)) {
    if (page >= tool->page_count) {
      return "page " + std::to_string(page) + " >= " + std::to_string(tool->page_count);
    }
    return render_with_mutool(tool->tool_path, tool->document_path, page, clamp_scale(scale));
  }
  return std::get<BuiltIn>(state).document->render(page, clamp_scale(scale));
}

}  // namespace

float clamp_scale(float scale) { return std::min(4.0f, std::max(0.4f, scale)); }

OpenReply handle_open(EngineState& state, const std::string& path) {
  try {
    if (std::optional<std::string> tool = find_mutool()) {
      if (std::optional<std::uint64_t> pages = query_page_count(*tool, path)) {
        return open_with_tool(state, std::move(*tool), path, *pages);
      }
    }
    return open_with_builtin_engine(state, path);
  } catch (const std::bad_alloc&) {
    return OpenReply::failure("out of memory");
  }
}

RenderOutcome handle_render(const EngineState& state, std::uint64_t page, float scale) {
  if (std::holds_alternative<NoDocument>(state)) {
    return {RenderReply::failure(page, "no document opened"), std::nullopt};
  }
  try {
    return render_reply(page, render_page(state, page, scale));
  } catch (const std::bad_alloc&) {
    return {RenderReply::failure(page, "out of memory"), std::nullopt};
  }
}

}  // namespace pdfworker
