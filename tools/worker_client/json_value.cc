/*
 * Parses one JSON value by recursive descent over a string_view, with a single cursor, pos_, that
 * every helper advances. document starts parse_value at depth 0 and requires the cursor to reach
 * the end of the text. parse_value chooses a branch from the next bytes and recurses for array
 * items and object members, so any failure returns nothing all the way up. No helper skips white
 * space, so a space anywhere fails the parse; strings are decoded to UTF-8, and numbers keep their
 * source text.
 */
#include "worker_client/json_value.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "text/utf8.h"

namespace pdfworker::client {
namespace {

// parse_value refuses at depth 64, and the outer value is depth 0, so 64 nested arrays parse and
// 65 do not.
constexpr int kMaxDepth = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<JsonValue> document() {
    std::optional<JsonValue> value = parse_value(0);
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
  // substr stops at the end of the text, so a short tail such as "tru" compares unequal and
  // nothing is consumed.
  bool eat_word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  // One or more digits; false when there is none.
  bool eat_digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return pos_ > start;
  }

  std::optional<JsonValue> parse_value(int depth) {
    if (depth >= kMaxDepth || pos_ >= text_.size()) return std::nullopt;
    JsonValue value;
    // Taken before eat_word moves the cursor, so the boolean branch can still tell "true" from
    // "false".
    const char c = text_[pos_];
    if (eat_word("null")) return value;
    if (eat_word("true") || eat_word("false")) {
      value.kind = JsonValue::Kind::kBool;
      value.boolean = c == 't';
      return value;
    }
    if (c == '"') {
      std::optional<std::string> s = parse_string();
      if (!s) return std::nullopt;
      value.kind = JsonValue::Kind::kString;
      value.text = std::move(*s);
      return value;
    }
    if (eat('[')) {
      value.kind = JsonValue::Kind::kArray;
      // An empty array. After a comma an item is required, so "[1,]" fails when parse_number meets
      // ']'.
      if (eat(']')) return value;
      do {
        std::optional<JsonValue> item = parse_value(depth + 1);
        if (!item) return std::nullopt;
        value.items.push_back(std::move(*item));
      } while (eat(','));
      if (!eat(']')) return std::nullopt;
      return value;
    }
    if (eat('{')) {
      value.kind = JsonValue::Kind::kObject;
      if (eat('}')) return value;
      do {
        std::optional<std::string> key = parse_string();
        if (!key || !eat(':')) return std::nullopt;
        std::optional<JsonValue> member = parse_value(depth + 1);
        if (!member) return std::nullopt;
        // Keys and items are pushed together, so keys[i] names items[i]; duplicate keys are kept.
        value.keys.push_back(std::move(*key));
        value.items.push_back(std::move(*member));
      } while (eat(','));
      if (!eat('}')) return std::nullopt;
      return value;
    }
    return parse_number();
  }

  std::optional<JsonValue> parse_number() {
    const std::size_t start = pos_;
    eat('-');
    // A leading 0 takes no further digits, so in "01x" the value ends after the 0 and document
    // refuses the "1x" left over.
    if (!eat('0') && !eat_digits()) return std::nullopt;
    if (eat('.') && !eat_digits()) return std::nullopt;
    if (eat('e') || eat('E')) {
      // The exponent sign is optional, and at most one of '+' or '-' is taken.
      if (!eat('+')) eat('-');
      if (!eat_digits()) return std::nullopt;
    }
    JsonValue value;
    value.kind = JsonValue::Kind::kNumber;
    value.text = std::string(text_.substr(start, pos_ - start));
    return value;
  }

  // The four hex digits after "\u"; nothing when they are not four hex digits.
  std::optional<std::uint32_t> parse_hex4() {
    // pos_ never passes text_.size(), so this subtraction cannot wrap; fewer than four bytes left
    // fails.
    if (text_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit(text_[pos_++]);
      if (digit < 0) return std::nullopt;
      code = code * 16 + static_cast<std::uint32_t>(digit);
    }
    return code;
  }

  std::optional<std::string> parse_string() {
    if (!eat('"')) return std::nullopt;
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return out;
      // Raw control bytes are refused. Bytes of 0x80 and above are copied unchanged, with no UTF-8
      // check made here.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      switch (const char e = text_[pos_++]) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::optional<std::uint32_t> code = parse_hex4();
          if (!code) return std::nullopt;
          if (*code >= 0xD800 && *code < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
            const std::size_t low_at = pos_;
            pos_ += 2;
            std::optional<std::uint32_t> low = parse_hex4();
            if (!low) return std::nullopt;
            if (*low >= 0xDC00 && *low < 0xE000) {
              *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
            } else {
              pos_ = low_at;  // not a pair: the next escape stands on its own
            }
          }
          // Any surrogate still left here, whether a lone low one or an unpaired high one, becomes
          // U+FFFD.
          if (*code >= 0xD800 && *code < 0xE000) *code = 0xFFFD;
          append_utf8(out, static_cast<char32_t>(*code));
          break;
        }
        default:
          return std::nullopt;
      }
    }
    // The text ended before a closing quote.
    return std::nullopt;
  }

  // Only a view: the text must outlive the Reader, which read_compact_json keeps within one call.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<JsonValue> read_compact_json(std::string_view text) {
  return Reader(text).document();
}

}  // namespace pdfworker::client
