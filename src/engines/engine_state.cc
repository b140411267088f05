/*
 * Turns open and render requests into protocol replies over the one EngineState. Opening tries the
 * external tool first and falls back to the built-in engine. Page sizes are collected before the
 * state is assigned, so a failed open leaves the earlier document in place. Rendering dispatches
 * on the state's alternative at the clamped scale and turns a pixel buffer or error text into a
 * reply plus optional pixels. An allocation failure in either path becomes an "out of memory"
 * reply instead of an exception.
 */
#include "engines/engine_state.h"

#include <algorithm>
#include <new>
#include <utility>

namespace pdfworker {
namespace {

OpenReply opened(const char* engine_label, std::vector<PageSize> sizes) {
  OpenReply reply;
  reply.ok = true;
  reply.engine = engine_label;
  reply.sizes = std::move(sizes);
  return reply;
}

OpenReply open_with_builtin_engine(EngineState& state, const std::string& path) {
  auto loaded = load_builtin_document(path);
  // The loader's error text becomes a failure reply, and the state keeps its earlier document.
  if (auto* error = std::get_if<std::string>(&loaded)) return OpenReply::failure(std::move(*error));

  auto& document = std::get<std::unique_ptr<BuiltInDocument>>(loaded);
  // Sizes are read while the document is still owned here, before it is moved into the state.
  OpenReply reply = opened(kBuiltInEngineLabel, document->collect_page_sizes());
  state = BuiltIn{std::move(document)};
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
    return tool->render(page, clamp_scale(scale));
  }
  // handle_render has already turned NoDocument away, so a state that is not ExternalTool is
  // BuiltIn here.
  return std::get<BuiltIn>(state).document->render(page, clamp_scale(scale));
}

}  // namespace

// E.g. 0.1 becomes 0.4, 10 becomes 4.0, and 1.5 stays 1.5.
float clamp_scale(float scale) { return std::min(4.0f, std::max(0.4f, scale)); }

OpenReply handle_open(EngineState& state, const std::string& path) {
  try {
    if (std::optional<ExternalTool> tool = open_tool_document(path)) {
      OpenReply reply = opened(kToolEngineLabel, tool->collect_page_sizes());
      state = std::move(*tool);
      return reply;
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
