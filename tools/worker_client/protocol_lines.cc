#include "worker_client/protocol_lines.h"

#include <charconv>

namespace pdfworker::client {

std::string open_request(std::string_view path) {
  std::string line = R"({"cmd":"open","path":")";
  for (char c : path) {
    if (c == '"' || c == '\\') line += '\\';
    line += c;
  }
  return line + "\"}";
}

std::string render_request(std::uint64_t page, std::string_view scale) {
  return R"({"cmd":"render","page":)" + std::to_string(page) + R"(,"scale":)" + std::string(scale) +
         "}";
}

std::optional<std::string> reply_field(std::string_view reply, std::string_view key) {
  const std::string needle = "\"" + std::string(key) + "\":";
  const std::size_t at = reply.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = reply.substr(at + needle.size());
  if (!rest.empty() && rest.front() == '"') {
    std::size_t end = 1;
    while (end < rest.size() && rest[end] != '"') end += rest[end] == '\\' ? 2 : 1;
    return std::string(rest.substr(1, std::min(end, rest.size()) - 1));
  }
  // Replies are compact: a value ends at the comma or brace that closes it (an array's inner
  // commas are inside its brackets).
  std::size_t end = 0;
  int depth = 0;
  for (; end < rest.size(); ++end) {
    const char c = rest[end];
    if (c == '[') ++depth;
    if (c == ']') --depth;
    if (depth == 0 && (c == ',' || c == '}')) break;
  }
  return std::string(rest.substr(0, end));
}

std::optional<std::uint64_t> reply_number(std::string_view reply, std::string_view key) {
  const std::optional<std::string> text = reply_field(reply, key);
  if (!text) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

ReadStatus read_reply(ChildProcess& worker, std::string& line, const PieceSink& pixels,
                      const ReadLimits& limits) {
  if (const ReadStatus status = worker.read_line(line, limits); status != ReadStatus::kDone) {
    return status;
  }
  if (reply_field(line, "ok") != "true") return ReadStatus::kDone;
  return worker.read_bytes(reply_number(line, "byte_len").value_or(0), pixels, limits);
}

}  // namespace pdfworker::client
