/*
 * Checks one reply line from the worker. The line must be valid UTF-8 and parse as a single JSON
 * object, with no white space and nothing after it, whose member names come exactly in the order
 * of an open reply or of a render reply. Reader builds a Value tree by recursive descent and keeps
 * numbers as their written text, which unsigned_number later turns into a 64-bit count.
 * check_reply_line picks the shape by its keys and hands the members by position to check_open or
 * check_render, and both of those end in check_ok_and_error. Fields of the caller's ReplyLine are
 * filled as checks pass, so after a problem it can hold a partial result.
 */
#include "reply_check.h"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "text/utf8.h"

namespace pdfworker::fuzzing {
namespace {

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

// One parsed JSON value; only the fields that match kind are set, so a kNull has every field at
// its default.
struct Value {
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // number as written, or the decoded string
  std::vector<Value> items;
  std::vector<std::string> keys;  // an object's member names, beside their values in `items`
};

// A strict JSON reader for compact text (no white space is written by the worker).
class Reader {
 public:
  // The reader only views the text, so the string it was built from must outlive it.
  explicit Reader(std::string_view text) : text_(text) {}

  // Succeeds only when one value uses up the whole text: "{}x" fails because a byte remains after
  // the object.
  std::optional<Value> document() {
    std::optional<Value> value = parse_value(0);
    if (!value || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  bool eat(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // substr stops at the end of the text, so a cut-off tail such as "tru" compares unequal and
  // nothing is consumed.
  bool eat_word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  std::optional<Value> parse_value(int depth) {
    // Nesting deeper than 64 levels fails, which bounds the recursion on inputs such as many '['
    // in a row; running out of text also fails here.
    if (depth > 64 || pos_ >= text_.size()) return std::nullopt;
    Value value;
    // The first byte is read before eat_word moves pos_, so it still tells "true" from "false"
    // afterwards.
    char c = text_[pos_];
    if (eat_word("null")) return value;
    if (eat_word("true") || eat_word("false")) {
      value.kind = Kind::kBool;
      value.boolean = c == 't';
      return value;
    }
    if (c == '"') {
      std::optional<std::string> s = parse_string();
      if (!s) return std::nullopt;
      value.kind = Kind::kString;
      value.text = std::move(*s);
      return value;
    }
    if (c == '[') {
      ++pos_;
      value.kind = Kind::kArray;
      if (eat(']')) return value;
      // Items are read until no comma follows, so a trailing comma as in "[1,]" fails when
      // parse_value meets the ']'.
      do {
        std::optional<Value> item = parse_value(depth + 1);
        if (!item) return std::nullopt;
        value.items.push_back(std::move(*item));
      } while (eat(','));
      if (!eat(']')) return std::nullopt;
      return value;
    }
    if (c == '{') {
      ++pos_;
      value.kind = Kind::kObject;
      if (eat('}')) return value;
      // Each key and its value are pushed together, keeping keys and items aligned by index; a
      // repeated name is kept, not merged.
      do {
        std::optional<std::string> key = parse_string();
        if (!key || !eat(':')) return std::nullopt;
        std::optional<Value> member = parse_value(depth + 1);
        if (!member) return std::nullopt;
        value.keys.push_back(std::move(*key));
        value.items.push_back(std::move(*member));
      } while (eat(','));
      if (!eat('}')) return std::nullopt;
      return value;
    }
    // Any other first byte is tried as a number, so a word such as "nul" fails there.
    return parse_number();
  }

  // Follows the JSON number grammar: an optional minus, then a lone 0 or digits not starting with
  // 0, an optional fraction and an optional exponent. "01" stops after the 0 and leaves "1" for
  // the caller to reject, while "1." or "1e" fail here.
  std::optional<Value> parse_number() {
    std::size_t start = pos_;
    eat('-');
    if (eat('0')) {
    } else if (pos_ < text_.size() && is_digit(text_[pos_])) {
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    } else {
      return std::nullopt;
    }
    if (eat('.')) {
      if (pos_ >= text_.size() || !is_digit(text_[pos_])) return std::nullopt;
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (eat('e') || eat('E')) {
      if (!eat('+')) eat('-');
      if (pos_ >= text_.size() || !is_digit(text_[pos_])) return std::nullopt;
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    Value value;
    value.kind = Kind::kNumber;
    // The text is kept as written, e.g. "-1.5e3"; only unsigned_number interprets it.
    value.text = std::string(text_.substr(start, pos_ - start));
    return value;
  }

  // Escapes are checked for form only; the checker needs no decoded non-ASCII text.
  std::optional<std::string> parse_string() {
    if (!eat('"')) return std::nullopt;
    std::string out;
    while (pos_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return out;
      // Raw bytes below 0x20 must be escaped in JSON, so a literal tab or line feed inside a
      // string fails.
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          out += ' ';
          break;
        case 'u':
          for (int i = 0; i < 4; ++i) {
            if (pos_ >= text_.size()) return std::nullopt;
            char h = text_[pos_++];
            bool hex = is_digit(h) || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F');
            if (!hex) return std::nullopt;
          }
          out += '?';
          break;
        default:
          return std::nullopt;
      }
    }
    // Text that ends before the closing quote fails.
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Only plain decimal digits, at most 20 of them, are accepted, so signs, fractions and exponents
// fail. Overflow is caught before each step: 18446744073709551615 passes, but 18446744073709551616
// fails at its last digit because 1844674407370955161 exceeds (UINT64_MAX - 6) / 10.
std::optional<std::uint64_t> unsigned_number(const Value& value) {
  if (value.kind != Kind::kNumber || value.text.empty() || value.text.size() > 20) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  for (char c : value.text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  // A leading zero is rejected only for text longer than one digit, so "0" gives 0 while "007"
  // fails.
  if (value.text.size() > 1 && value.text[0] == '0') return std::nullopt;
  return n;
}

// Order and count must both match, so the right names in another order, or with one extra member,
// are not recognised.
bool keys_are(const Value& object, std::initializer_list<std::string_view> keys) {
  if (object.keys.size() != keys.size()) return false;
  std::size_t i = 0;
  for (std::string_view key : keys) {
    if (object.keys[i++] != key) return false;
  }
  return true;
}

// Common tail of both shapes: `ok` against `error`.
std::string check_ok_and_error(const Value& ok, const Value& error, ReplyLine& reply) {
  if (ok.kind != Kind::kBool) return "ok is not a boolean";
  reply.ok = ok.boolean;
  // On success error must be null, whose text is empty, so reply.error ends empty; a failure needs
  // a non-empty string.
  if (ok.boolean && error.kind != Kind::kNull) return "ok reply with an error";
  if (!ok.boolean && error.kind != Kind::kString) return "failed reply without an error text";
  if (!ok.boolean && error.text.empty()) return "failed reply with an empty error text";
  reply.error = error.text;
  return "";
}

// Members come by position in the order keys_are confirmed: 0 ok, 1 pages, 2 engine, 3 sizes, 4
// error. With pages 2, sizes must look like [[a,b],[c,d]], each side a number or null.
std::string check_open(const Value& object, ReplyLine& reply) {
  const auto& m = object.items;
  std::optional<std::uint64_t> pages = unsigned_number(m[1]);
  if (!pages) return "pages is not an unsigned integer";
  reply.pages = *pages;
  if (m[2].kind != Kind::kString) return "engine is not a string";
  const Value& sizes = m[3];
  if (sizes.kind != Kind::kArray) return "sizes is not an array";
  if (sizes.items.size() != *pages) return "sizes does not hold one pair per page";
  for (const Value& pair : sizes.items) {
    if (pair.kind != Kind::kArray || pair.items.size() != 2) return "a size is not a pair";
    for (const Value& side : pair.items) {
      if (side.kind != Kind::kNumber && side.kind != Kind::kNull) return "a side is not a number";
    }
  }
  std::string problem = check_ok_and_error(m[0], m[4], reply);
  if (!problem.empty()) return problem;
  // A failed open must also report zero pages and the engine "none".
  if (!reply.ok && (*pages != 0 || m[2].text != "none")) {
    return "failed open reply with pages or an engine";
  }
  return "";
}

// Positions follow the render key order: 0 ok, 1 page, 2 width, 3 height, 4 byte_len, 5 error.
std::string check_render(const Value& object, ReplyLine& reply) {
  const auto& m = object.items;
  std::optional<std::uint64_t> page = unsigned_number(m[1]);
  std::optional<std::uint64_t> width = unsigned_number(m[2]);
  std::optional<std::uint64_t> height = unsigned_number(m[3]);
  std::optional<std::uint64_t> byte_len = unsigned_number(m[4]);
  if (!page || !width || !height || !byte_len) return "a size member is not an unsigned integer";
  if (*width > UINT32_MAX || *height > UINT32_MAX) return "width or height beyond 32 bits";
  // Four bytes per pixel: width 3 and height 2 need a byte_len of 24.
  if (*byte_len != *width * *height * 4) return "byte_len is not width * height * 4";
  reply.byte_len = *byte_len;
  std::string problem = check_ok_and_error(m[0], m[5], reply);
  if (!problem.empty()) return problem;
  // byte_len tells the reader how many raw bytes follow the line, so a failed render must announce
  // none.
  if (!reply.ok && *byte_len != 0) return "failed render reply with pixels";
  return "";
}

}  // namespace

std::string check_reply_line(std::string_view line, ReplyLine& reply) {
  // Cleared first so nothing from an earlier line survives; the UTF-8 check comes first because
  // the reader copies any byte of 0x20 or above inside strings.
  reply = ReplyLine{};
  if (!is_valid_utf8(line)) return "reply is not valid UTF-8";
  std::optional<Value> value = Reader(line).document();
  if (!value) return "reply is not one compact JSON value";
  if (value->kind != Kind::kObject) return "reply is not an object";
  if (keys_are(*value, {"ok", "pages", "engine", "sizes", "error"})) {
    return check_open(*value, reply);
  }
  if (keys_are(*value, {"ok", "page", "width", "height", "byte_len", "error"})) {
    // Set before the member checks, so it stays true even when check_render returns a problem.
    reply.is_render = true;
    return check_render(*value, reply);
  }
  return "reply keys are neither an open nor a render reply";
}

}  // namespace pdfworker::fuzzing
