/*
 * Builds request lines as text and checks reply lines in stages. check_reply tests the line as
 * UTF-8, parses it with read_compact_json, requires an object, and picks the open or render shape
 * by the exact key list. check_open or check_render then checks member types and the rules between
 * members, and both share check_ok_and_error. parse_reply turns any problem into an otherwise
 * empty Reply, and read_reply reads from a ChildProcess, taking pixel bytes only after a
 * successful render reply.
 */
#include "worker_client/protocol_lines.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "text/utf8.h"
#include "worker_client/json_value.h"

namespace pdfworker::client {
namespace {

using Kind = JsonValue::Kind;

// A whole unsigned number: digits only (the reader refused leading zeros), within 64 bits.
std::optional<std::uint64_t> unsigned_number(const JsonValue& value) {
  const std::string& text = value.text;
  if (value.kind != Kind::kNumber || text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Rejects before n * 10 + digit can wrap. For 18446744073709551615, the last step has n =
    // 1844674407370955161, and (UINT64_MAX - 5) / 10 equals n, so it passes. A last digit of 6
    // makes the bound one lower, so it fails.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// Requires the exact count and order; the same names in another order do not match.
bool keys_are(const JsonValue& object, std::initializer_list<std::string_view> keys) {
  if (object.keys.size() != keys.size()) return false;
  std::size_t i = 0;
  for (std::string_view key : keys) {
    if (object.keys[i++] != key) return false;
  }
  return true;
}

// What both shapes share: `ok` against `error`.
std::string check_ok_and_error(const JsonValue& ok, const JsonValue& error, Reply& reply) {
  if (ok.kind != Kind::kBool) return "ok is not a boolean";
  // Set before the checks below, which may still fail; in that case parse_reply clears the whole
  // Reply.
  reply.ok = ok.boolean;
  if (ok.boolean && error.kind != Kind::kNull) return "ok reply with an error";
  if (!ok.boolean && error.kind != Kind::kString) return "failed reply without an error text";
  if (!ok.boolean && error.text.empty()) return "failed reply with an empty error text";
  reply.error = error.text;
  return "";
}

std::string check_open(const JsonValue& object, Reply& reply) {
  const std::vector<JsonValue>& m = object.items;
  // keys_are has fixed the positions: ok, pages, engine, sizes, error.
  const std::optional<std::uint64_t> pages = unsigned_number(m[1]);
  if (!pages) return "pages is not an unsigned integer";
  reply.pages = *pages;
  if (m[2].kind != Kind::kString) return "engine is not a string";
  reply.engine = m[2].text;
  const JsonValue& sizes = m[3];
  if (sizes.kind != Kind::kArray) return "sizes is not an array";
  if (sizes.items.size() != *pages) return "sizes does not hold one pair per page";
  for (const JsonValue& pair : sizes.items) {
    if (pair.kind != Kind::kArray || pair.items.size() != 2) return "a size is not a pair";
    for (const JsonValue& side : pair.items) {
      // A side that is not finite is written as null.
      if (side.kind != Kind::kNumber && side.kind != Kind::kNull) return "a side is not a number";
    }
  }
  // ok and error are checked after the other members, so a type fault is the one named.
  std::string problem = check_ok_and_error(m[0], m[4], reply);
  if (!problem.empty()) return problem;
  // With pages 0 and the pair-count check above, a failed open also has an empty sizes array.
  if (!reply.ok && (*pages != 0 || reply.engine != "none")) {
    return "failed open reply with pages or an engine";
  }
  return "";
}

std::string check_render(const JsonValue& object, Reply& reply) {
  const std::vector<JsonValue>& m = object.items;
  const std::optional<std::uint64_t> page = unsigned_number(m[1]);
  const std::optional<std::uint64_t> width = unsigned_number(m[2]);
  const std::optional<std::uint64_t> height = unsigned_number(m[3]);
  const std::optional<std::uint64_t> byte_len = unsigned_number(m[4]);
  if (!page || !width || !height || !byte_len) return "a size member is not an unsigned integer";
  if (*width > UINT32_MAX || *height > UINT32_MAX) return "width or height beyond 32 bits";
  // Both sides fit in 32 bits, so only the factor 4 can overflow.
  const std::uint64_t area = *width * *height;
  // Rejects 4294967295 × 4294967295 before area * 4 can overflow. A 2 × 3 image needs byte_len 24,
  // and 4294967295 × 1 needs 17179869180.
  if (area > UINT64_MAX / 4 || *byte_len != area * 4) return "byte_len is not width * height * 4";
  reply.page = *page;
  reply.width = *width;
  reply.height = *height;
  reply.byte_len = *byte_len;
  std::string problem = check_ok_and_error(m[0], m[5], reply);
  if (!problem.empty()) return problem;
  // Together with the byte_len check, this means a failed render has a width or height of 0.
  if (!reply.ok && *byte_len != 0) return "failed render reply with pixels";
  return "";
}

std::string check_reply(std::string_view line, Reply& reply) {
  // The reader copies bytes above 0x7F without checking them, so the whole line is checked as
  // UTF-8 first.
  if (!is_valid_utf8(line)) return "reply is not valid UTF-8";
  const std::optional<JsonValue> value = read_compact_json(line);
  if (!value) return "reply is not one compact JSON value";
  if (value->kind != Kind::kObject) return "reply is not an object";
  if (keys_are(*value, {"ok", "pages", "engine", "sizes", "error"})) {
    return check_open(*value, reply);
  }
  if (keys_are(*value, {"ok", "page", "width", "height", "byte_len", "error"})) {
    reply.is_render = true;
    return check_render(*value, reply);
  }
  return "reply keys are neither an open nor a render reply";
}

}  // namespace

// Only '"' and '\\' get a backslash; every other byte is copied as it is.
std::string open_request(std::string_view path) {
  std::string line = R"({"cmd":"open","path":")";
  for (char c : path) {
    if (c == '"' || c == '\\') line += '\\';
    line += c;
  }
  return line + "\"}";
}

// scale is pasted in unquoted, so its text becomes the number: (7, "0.4") gives
// "page":7,"scale":0.4.
std::string render_request(std::uint64_t page, std::string_view scale) {
  return R"({"cmd":"render","page":)" + std::to_string(page) + R"(,"scale":)" + std::string(scale) +
         "}";
}

Reply parse_reply(std::string_view line) {
  Reply reply;
  std::string problem = check_reply(line, reply);
  // A malformed reply tells nothing but its fault.
  if (!problem.empty()) {
    // A fresh Reply has ok false and byte_len 0, so no caller is told to read pixels.
    reply = Reply{};
    reply.problem = std::move(problem);
  }
  reply.line = std::string(line);
  return reply;
}

ReadStatus read_reply(ChildProcess& worker, Reply& reply, const PieceSink& pixels,
                      const ReadLimits& limits) {
  std::string line;
  if (const ReadStatus status = worker.read_line(line, limits); status != ReadStatus::kDone) {
    // Cleared so that a failed read leaves no earlier reply behind; reply.line is then empty.
    reply = Reply{};
    return status;
  }
  reply = parse_reply(line);
  // Open replies, failures and malformed lines end with the line itself; only a well-formed
  // successful render goes on to read byte_len more bytes.
  if (!reply.well_formed() || !reply.is_render || !reply.ok) return ReadStatus::kDone;
  return worker.read_bytes(reply.byte_len, pixels, limits);
}

}  // namespace pdfworker::client
