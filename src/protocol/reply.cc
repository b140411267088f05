#include "protocol/reply.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/fd_streams.h"
#include "protocol/float_text.h"

namespace pdfworker {

OpenReply OpenReply::failure(std::string error_text) {
  OpenReply reply;
  reply.error = std::move(error_text);
  return reply;
}

RenderReply RenderReply::failure(std::uint64_t page, std::string error_text) {
  RenderReply reply;
  reply.page = page;
  reply.error = std::move(error_text);
  return reply;
}

namespace {

// Hands each piece of a reply straight to the writer; after the first failed piece nothing more
// is written, so the host sees a prefix of the reply, never a repeated or reordered piece.
class Pieces {
 public:
  explicit Pieces(OutputWriter& out) : out_(out) {}

  void add(std::string_view piece) {
    if (!failed_) failed_ = !out_.write(piece);
  }

  // True when every piece reached the writer.
  bool finish() const { return !failed_; }

 private:
  OutputWriter& out_;
  bool failed_ = false;
};

constexpr std::array<bool, 256> make_escape_table() {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}
constexpr std::array<bool, 256> kNeedsEscape = make_escape_table();

// A JSON string: quotes, and escapes for '"', '\\' and U+0000..U+001F only.
void add_json_string(Pieces& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.add("\"");
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!kNeedsEscape[c]) continue;
    out.add(text.substr(run_start, i - run_start));
    run_start = i + 1;
    switch (c) {
      case '"':
        out.add("\\\"");
        break;
      case '\\':
        out.add("\\\\");
        break;
      case '\b':
        out.add("\\b");
        break;
      case '\t':
        out.add("\\t");
        break;
      case '\n':
        out.add("\\n");
        break;
      case '\f':
        out.add("\\f");
        break;
      case '\r':
        out.add("\\r");
        break;
      default: {
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.add(std::string_view(escaped, sizeof escaped));
      }
    }
  }
  out.add(text.substr(run_start));
  out.add("\"");
}

void add_unsigned(Pieces& out, std::uint64_t value) {
  char digits[20];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.add(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

// Appends one size value to `p`: the shortest float text, or null when it is not finite.
char* put_size_value(char* p, float value) {
  if (!std::isfinite(value)) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  char text[kFloatTextCapacity];
  const std::string_view s = shortest_float_text(value, text);
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

void write_page_sizes(Pieces& out, const std::vector<PageSize>& sizes) {
  out.add("[");
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // ",[" width "," height "]": each pair is made whole on the stack, then added at once.
    char pair[2 * kFloatTextCapacity + 4];
    char* p = pair;
    if (i > 0) *p++ = ',';
    *p++ = '[';
    p = put_size_value(p, sizes[i].width);
    *p++ = ',';
    p = put_size_value(p, sizes[i].height);
    *p++ = ']';
    out.add(std::string_view(pair, static_cast<std::size_t>(p - pair)));
  }
  out.add("]");
}

void write_error_field(Pieces& out, const std::optional<std::string>& error) {
  out.add(",\"error\":");
  if (error) {
    add_json_string(out, *error);
  } else {
    out.add("null");
  }
}

std::string_view boolean_text(bool value) { return value ? "true" : "false"; }

}  // namespace

bool write_open_reply(OutputWriter& writer, const OpenReply& reply) {
  Pieces out(writer);
  out.add("{\"ok\":");
  out.add(boolean_text(reply.ok));
  out.add(",\"pages\":");
  add_unsigned(out, reply.sizes.size());
  out.add(",\"engine\":");
  add_json_string(out, reply.engine);
  out.add(",\"sizes\":");
  write_page_sizes(out, reply.sizes);
  write_error_field(out, reply.error);
  out.add("}");
  return out.finish();
}

bool write_render_reply(OutputWriter& writer, const RenderReply& reply) {
  Pieces out(writer);
  out.add("{\"ok\":");
  out.add(boolean_text(reply.ok));
  out.add(",\"page\":");
  add_unsigned(out, reply.page);
  out.add(",\"width\":");
  add_unsigned(out, reply.width);
  out.add(",\"height\":");
  add_unsigned(out, reply.height);
  out.add(",\"byte_len\":");
  add_unsigned(out, reply.byte_len);
  write_error_field(out, reply.error);
  out.add("}");
  return out.finish();
}

}  // namespace pdfworker
