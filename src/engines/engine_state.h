#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "engines/builtin/builtin_engine.h"
#include "engines/external_tool/tool_document.h"
#include "engines/pixels/pixel_buffer.h"
#include "protocol/reply.h"

namespace pdfworker {

struct NoDocument {};

// A document loaded by the built-in engine.
struct BuiltIn {
  std::unique_ptr<BuiltInDocument> document;
};

// The one open document of the run: none yet, one served by the external tool, or one loaded by
// the built-in engine. Only a successful open replaces it.
using EngineState = std::variant<NoDocument, ExternalTool, BuiltIn>;

// The scale that is rendered: `scale` clamped into [0.4, 4.0] in 32-bit floats.
float clamp_scale(float scale);

// Opens `path` with the tool when it is found and reports pages, otherwise with the built-in
// engine; replaces `state` only on success.
OpenReply handle_open(EngineState& state, const std::string& path);

struct RenderOutcome {
  RenderReply reply;
  std::optional<PixelBuffer> pixels;  // present exactly when reply.ok
};

// Renders page `page` of the open document at `scale`; never changes `state`.
RenderOutcome handle_render(const EngineState& state, std::uint64_t page, float scale);

}  // namespace pdfworker
