#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engines/page_size.h"

namespace pdfworker {

class OutputWriter;

// Reply to an open request and to a line that does not parse.
struct OpenReply {
  bool ok = false;
  std::string engine = "none";
  // One per page, each written as [width,height]; `pages` on the wire is its length.
  std::vector<PageSize> sizes;
  std::optional<std::string> error;

  static OpenReply failure(std::string error_text);
};

// Reply to a render request.
struct RenderReply {
  bool ok = false;
  std::uint64_t page = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t byte_len = 0;
  std::optional<std::string> error;

  static RenderReply failure(std::uint64_t page, std::string error_text);
};

// Each writes one compact JSON object (no newline) straight into the writer; false on the first
// write failure, with what was written before it left in the writer.
bool write_open_reply(OutputWriter& out, const OpenReply& reply);
bool write_render_reply(OutputWriter& out, const RenderReply& reply);

}  // namespace pdfworker
