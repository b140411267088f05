#include "protocol/json_reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace pdfworker {
namespace {

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that end a run of plain string bytes: the quote, the backslash and 0x00..0x1F.
bool ends_plain_run(char c) {
  return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

// Index of the first byte at or after `i` that ends a plain run, eight bytes per step.
std::size_t skip_plain_bytes(std::string_view text, std::size_t i) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  while (text.size() - i >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    // A lane is flagged when it is zero (quote, backslash) or below 0x20; flags past the
    // first hit may be spurious, which the byte loop below sorts out.
    const std::uint64_t hits = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                               ((word - kOnes * 0x20) & ~word);
    if (hits & kHighs) {
      // Flags only spread upwards from a true hit, so on little-endian the lowest is exact.
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<std::size_t>(std::countr_zero(hits & kHighs) / 8);
      }
      break;
    }
    i += 8;
  }
  while (i < text.size() && !ends_plain_run(text[i])) ++i;
  return i;
}

void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool JsonReader::fail_at(std::size_t end, std::string message) {
  if (fault_) return false;  // the first fault met wins
  RequestParseError::Position position;
  const std::string_view before = text_.substr(0, end);
  position.line = 1 + static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_line_feed = before.rfind('\n');
  position.column = last_line_feed == std::string_view::npos ? end : end - last_line_feed - 1;
  fault_ = RequestParseError{std::move(message), position};
  return false;
}

bool JsonReader::fail_at_next(std::string message) {
  return fail_at(std::min(pos_ + 1, text_.size()), std::move(message));
}

bool JsonReader::fail_at_last(std::string message) { return fail_at(pos_, std::move(message)); }

bool JsonReader::skip_whitespace_and_peek(char& next) {
  while (pos_ < text_.size() && is_whitespace(text_[pos_])) ++pos_;
  if (pos_ == text_.size()) return false;
  next = text_[pos_];
  return true;
}

bool JsonReader::enter_nesting() {
  if (--depth_budget_ == 0) return fail_at_next("recursion limit exceeded");
  return true;
}

bool JsonReader::next_object_key(bool& first, bool& closed) {
  closed = false;
  char c;
  if (!skip_whitespace_and_peek(c)) return fail_at_next("EOF while parsing an object");
  if (c == '}') {
    closed = true;
    return false;
  }
  if (c == ',' && !first) {
    advance();
    if (!skip_whitespace_and_peek(c)) return fail_at_next("EOF while parsing a value");
    if (c == '}') return fail_at_next("trailing comma");
  } else if (!first) {
    return fail_at_next("expected `,` or `}`");
  }
  first = false;
  if (c != '"') return fail_at_next("key must be a string");
  return true;
}

bool JsonReader::next_array_element(bool& first, bool& closed) {
  closed = false;
  char c;
  if (!skip_whitespace_and_peek(c)) return fail_at_next("EOF while parsing a list");
  if (c == ']') {
    closed = true;
    return false;
  }
  if (c == ',' && !first) {
    advance();
    if (!skip_whitespace_and_peek(c)) return fail_at_next("EOF while parsing a value");
    if (c == ']') return fail_at_next("trailing comma");
  } else if (!first) {
    return fail_at_next("expected `,` or `]`");
  }
  first = false;
  return true;
}

bool JsonReader::read_colon() {
  char c;
  if (!skip_whitespace_and_peek(c)) return fail_at_next("EOF while parsing an object");
  if (c != ':') return fail_at_next("expected `:`");
  advance();
  return true;
}

bool JsonReader::read_string(std::string* decoded, std::string_view& text) {
  advance();  // the opening quote
  std::size_t start = pos_;
  bool escaped = false;
  for (;;) {
    pos_ = skip_plain_bytes(text_, pos_);
    if (at_end()) return fail_at_last("EOF while parsing a string");
    const char c = text_[pos_];
    if (c == '"') {
      if (!escaped) {
        text = text_.substr(start, pos_ - start);
      } else if (decoded) {
        decoded->append(text_.substr(start, pos_ - start));
        text = *decoded;
      }
      advance();
      return true;
    }
    if (c != '\\') {
      advance();
      return fail_at_last("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (decoded) {
      if (!escaped) decoded->clear();
      decoded->append(text_.substr(start, pos_ - start));
    }
    escaped = true;
    advance();
    if (!read_escape(decoded)) return false;
    start = pos_;
  }
}

bool JsonReader::read_escape(std::string* decoded) {
  if (at_end()) return fail_at_last("EOF while parsing a string");
  const char c = text_[pos_++];
  char plain;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      plain = c;
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u':
      return read_unicode_escape(decoded);
    default:
      return fail_at_last("invalid escape");
  }
  if (decoded) *decoded += plain;
  return true;
}

bool JsonReader::read_hex4(unsigned& value) {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail_at_last("EOF while parsing a string");
  }
  value = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    const int digit = hex_digit(text_[pos_ + k]);
    valid = valid && digit >= 0;
    value = (value << 4) | static_cast<unsigned>(digit & 0xF);
  }
  pos_ += 4;
  if (!valid) return fail_at_last("invalid escape");
  return true;
}

bool JsonReader::read_unicode_escape(std::string* decoded) {
  unsigned lead;
  if (!read_hex4(lead)) return false;
  if (lead >= 0xDC00 && lead <= 0xDFFF) return fail_at_last("lone leading surrogate in hex escape");
  if (lead < 0xD800 || lead > 0xDBFF) {
    if (decoded) append_utf8(*decoded, lead);
    return true;
  }
  // A leading surrogate must be followed at once by \u and a trailing one.
  for (const char expected : {'\\', 'u'}) {
    if (at_end()) return fail_at_last("EOF while parsing a string");
    if (text_[pos_++] != expected) return fail_at_last("unexpected end of hex escape");
  }
  unsigned trail;
  if (!read_hex4(trail)) return false;
  if (trail < 0xDC00 || trail > 0xDFFF) {
    return fail_at_last("lone leading surrogate in hex escape");
  }
  if (decoded) append_utf8(*decoded, 0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00));
  return true;
}

bool JsonReader::read_literal(std::string_view word) {
  advance();  // the first letter, already matched
  for (const char expected : word.substr(1)) {
    if (at_end()) return fail_at_last("EOF while parsing a value");
    if (text_[pos_++] != expected) return fail_at_last("expected ident");
  }
  return true;
}

bool JsonReader::read_number(BufferedValue* out) {
  const std::size_t start = pos_;
  const bool negative = peek() == '-';
  if (negative) advance();
  if (at_end()) return fail_at_last("EOF while parsing a value");
  const char lead = text_[pos_++];
  if (lead == '0') {
    if (!at_end() && is_digit(peek())) return fail_at_next("invalid number");
  } else if (is_digit(lead)) {
    while (!at_end() && is_digit(peek())) advance();
  } else {
    return fail_at_last("invalid number");
  }
  const std::size_t integer_end = pos_;
  bool integral = true;
  if (!at_end() && peek() == '.') {
    integral = false;
    advance();
    if (at_end()) return fail_at_next("EOF while parsing a value");
    if (!is_digit(peek())) return fail_at_next("invalid number");
    while (!at_end() && is_digit(peek())) advance();
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    integral = false;
    advance();
    if (!at_end() && (peek() == '+' || peek() == '-')) advance();
    if (at_end()) return fail_at_last("EOF while parsing a value");
    if (!is_digit(text_[pos_++])) return fail_at_last("invalid number");
    while (!at_end() && is_digit(peek())) advance();
  }

  if (integral) {
    const std::size_t digits_start = start + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    auto [ptr, ec] =
        std::from_chars(text_.data() + digits_start, text_.data() + integer_end, magnitude);
    (void)ptr;
    if (ec == std::errc()) {
      if (!negative) {
        if (out) out->kind = BufferedValue::Kind::kUnsigned, out->unsigned_value = magnitude;
        return true;
      }
      if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
        if (out) {
          out->kind = BufferedValue::Kind::kSigned;
          // Negate in unsigned arithmetic: -2^63 has no positive counterpart.
          out->signed_value = static_cast<std::int64_t>(~magnitude + 1);
        }
        return true;
      }
    }
    // Minus zero and integers outside both ranges are floats.
  }
  bool out_of_range = false;
  const double value = number_to_double(start, out_of_range);
  if (out_of_range) return fail_at_last("number out of range");
  if (out) out->kind = BufferedValue::Kind::kFloat, out->float_value = value;
  return true;
}

double JsonReader::number_to_double(std::size_t start, bool& out_of_range) const {
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  double value = 0;
  const auto result = std::from_chars(first, last, value);
  if (result.ec != std::errc::result_out_of_range) return value;

  // Too large or too small for a double: tell them apart by the decimal exponent of the first
  // non-zero digit (the digits cannot all be zero, or the value would be zero).
  const bool negative = *first == '-';
  const char* p = first + (negative ? 1 : 0);
  const char* integer_begin = p;
  while (p < last && is_digit(*p)) ++p;
  std::int64_t leading_exponent = 0;
  if (p - integer_begin > 1 || *integer_begin != '0') {
    leading_exponent = (p - integer_begin) - 1;
  } else if (p < last && *p == '.') {
    const char* fraction_begin = ++p;
    while (p < last && *p == '0') ++p;
    leading_exponent = -(p - fraction_begin) - 1;
    while (p < last && is_digit(*p)) ++p;
  }
  if (p < last && *p == '.') {
    ++p;
    while (p < last && is_digit(*p)) ++p;
  }
  if (p < last) {
    ++p;  // the exponent letter
    const bool exponent_negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    // Saturate: any exponent beyond this bound decides the sign alone.
    constexpr std::int64_t kBound = std::int64_t{1} << 52;
    std::int64_t exponent = 0;
    for (; p < last; ++p) exponent = std::min(kBound, exponent * 10 + (*p - '0'));
    leading_exponent += exponent_negative ? -exponent : exponent;
  }
  if (leading_exponent > 0) {
    out_of_range = true;
    return 0;
  }
  return negative ? -0.0 : 0.0;
}

bool JsonReader::read_value(BufferedValue* out) {
  char c;
  if (!skip_whitespace_and_peek(c)) return fail_at_next("EOF while parsing a value");
  switch (c) {
    case 'n':
      if (out) out->kind = BufferedValue::Kind::kNull;
      return read_literal("null");
    case 't':
    case 'f':
      if (out) out->kind = BufferedValue::Kind::kBool, out->boolean = c == 't';
      return read_literal(c == 't' ? "true" : "false");
    case '"': {
      std::string_view text;
      if (!out) return read_string(nullptr, text);
      out->kind = BufferedValue::Kind::kString;
      if (!read_string(&out->text, text)) return false;
      if (text.data() != out->text.data()) out->text.assign(text);
      return true;
    }
    case '[':
    case '{': {
      if (out) out->kind = c == '[' ? BufferedValue::Kind::kSequence : BufferedValue::Kind::kMap;
      if (!enter_nesting()) return false;
      advance();
      bool first = true;
      bool closed = false;
      if (c == '[') {
        while (next_array_element(first, closed)) {
          if (!read_value(nullptr)) return false;
        }
      } else {
        while (next_object_key(first, closed)) {
          std::string_view name;
          if (!read_string(nullptr, name) || !read_colon() || !read_value(nullptr)) return false;
        }
      }
      if (!closed) return false;
      advance();
      leave_nesting();
      return true;
    }
    default:
      if (c == '-' || is_digit(c)) return read_number(out);
      return fail_at_next("expected value");
  }
}

}  // namespace pdfworker
