#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pdfworker {

class OutputWriter;

// A page's size in points; written as [width,height].
struct PageSize {
  float width = 0;
  float height = 0;
  bool operator==(const PageSize&) const = default;
};

// Reply to an open request and to a line that does not parse.
struct OpenReply {
  bool ok = false;
  std::string engine = "none";
  std::vector<PageSize> sizes;  // one per page; `pages` on the wire is its length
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
