/*
 * Reads the text of one request as a stream of JSON events. It does this with a state machine
 * whose state `due_` says what the grammar allows at `pos_`. `next` dispatches on that state to
 * `value`, `name`, `open` or `close`, and each of these sets the following state, with
 * `value_done` choosing between a comma-or-end and the finished request. Strings come back as
 * views: into the request text when they have no escapes, into `scratch_` otherwise, and not
 * decoded at all while `skipping_`. Every fault is stored in `error_` together with the byte count
 * up to the faulty byte.
 */
#include "protocol/json_reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <system_error>

#include "text/utf8.h"

namespace pdfworker {
namespace {

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that end a run of plain string bytes: the quote, the backslash and 0x00..0x1F.
bool ends_plain_run(char c) {
  // The unsigned cast keeps UTF-8 bytes 0x80..0xFF, which are negative as signed char, from being
  // taken for control bytes.
  return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

// Index of the first byte at or after `i` that ends a plain run, eight bytes per step: a path
// may fill the whole line, and a byte loop there more than doubles the work of an exchange.
std::size_t skip_plain_bytes(std::string_view text, std::size_t i) {
  // Multiplying `kOnes` by a byte copies that byte into all eight lanes of a word.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  while (text.size() - i >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // The XOR leaves a lane zero exactly where the byte equals the quote; the next line does the
    // same for the backslash.
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    // A lane is flagged when it is zero (quote, backslash) or below 0x20; flags past the
    // first hit may be spurious, which the byte loop below sorts out.
    const std::uint64_t hits = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                               ((word - kOnes * 0x20) & ~word);
    // A set high bit means that some lane in these eight may end the run.
    if (hits & kHighs) {
      // Flags only spread upwards from a true hit, so on little-endian the lowest is exact.
      if constexpr (std::endian::native == std::endian::little) {
        // The lowest set high bit gives the byte lane. For example, a quote in the third byte sets
        // bit 23, and 23 / 8 = 2, so the result is i + 2.
        return i + static_cast<std::size_t>(std::countr_zero(hits & kHighs) / 8);
      }
      // On big-endian the lowest bits hold the last byte, so the byte loop below finds the lane,
      // starting from `i`.
      break;
    }
    i += 8;
  }
  while (i < text.size() && !ends_plain_run(text[i])) ++i;
  // Equals `text.size()` when no byte ends the run.
  return i;
}

// The -1 for a non-hex byte is what `read_hex4` tests for.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view json_fault_message(JsonFault fault) {
  switch (fault) {
    case JsonFault::kEofInList:
      return "EOF while parsing a list";
    case JsonFault::kEofInObject:
      return "EOF while parsing an object";
    case JsonFault::kEofInString:
      return "EOF while parsing a string";
    case JsonFault::kEofInValue:
      return "EOF while parsing a value";
    case JsonFault::kExpectedColon:
      return "expected `:`";
    case JsonFault::kExpectedCommaOrListEnd:
      return "expected `,` or `]`";
    case JsonFault::kExpectedCommaOrObjectEnd:
      return "expected `,` or `}`";
    case JsonFault::kExpectedIdent:
      return "expected ident";
    case JsonFault::kExpectedValue:
      return "expected value";
    case JsonFault::kInvalidEscape:
      return "invalid escape";
    case JsonFault::kInvalidNumber:
      return "invalid number";
    case JsonFault::kNumberOutOfRange:
      return "number out of range";
    case JsonFault::kControlCharacterInString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case JsonFault::kKeyMustBeAString:
      return "key must be a string";
    case JsonFault::kLoneLeadingSurrogate:
      return "lone leading surrogate in hex escape";
    case JsonFault::kUnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case JsonFault::kTrailingComma:
      return "trailing comma";
    case JsonFault::kTrailingCharacters:
      return "trailing characters";
    case JsonFault::kRecursionLimitExceeded:
      return "recursion limit exceeded";
  }
  return "expected value";  // not reached: every fault is worded above
}

// Returns false so that callers can end with `return fail(...)`.
bool JsonReader::fail(JsonFault fault, std::size_t end) {
  error_ = {fault, end};
  return false;
}

bool JsonReader::fail_here(JsonFault fault) {
  // Counts the byte under the cursor. Past the end of the text it counts the whole text: for "[1"
  // with `pos_` at 2, `end` is 2.
  return fail(fault, std::min(pos_ + 1, text_.size()));
}

// At the end of the text `pos_` stays at the size and `next` is left unset.
bool JsonReader::skip_whitespace_and_peek(char& next) {
  while (pos_ < text_.size() && is_whitespace(text_[pos_])) ++pos_;
  if (pos_ == text_.size()) return false;
  next = text_[pos_];
  return true;
}

bool JsonReader::next(JsonEvent& event) {
  char c;
  switch (due_) {
    case Due::kValue:
      return value(event);
    case Due::kElementOrListEnd:
      if (!skip_whitespace_and_peek(c)) return fail_here(JsonFault::kEofInList);
      return c == ']' ? close(event) : value(event);
    case Due::kNameOrObjectEnd:
      if (!skip_whitespace_and_peek(c)) return fail_here(JsonFault::kEofInObject);
      return c == '}' ? close(event) : name(event);
    case Due::kCommaOrEnd: {
      // `value_done` sets `kCommaOrEnd` only when `depth_` is above zero, so the index here is
      // valid.
      const bool in_object = is_object_[depth_ - 1];
      const char end = in_object ? '}' : ']';
      if (!skip_whitespace_and_peek(c)) {
        return fail_here(in_object ? JsonFault::kEofInObject : JsonFault::kEofInList);
      }
      if (c == end) return close(event);
      if (c != ',') {
        return fail_here(in_object ? JsonFault::kExpectedCommaOrObjectEnd
                                   : JsonFault::kExpectedCommaOrListEnd);
      }
      ++pos_;
      // After a comma, the end of the text is reported as an EOF in a value, not in the container.
      if (!skip_whitespace_and_peek(c)) return fail_here(JsonFault::kEofInValue);
      // For "[1,]" this is a trailing comma, with `end` counting up to the `]`.
      if (c == end) return fail_here(JsonFault::kTrailingComma);
      return in_object ? name(event) : value(event);
    }
    case Due::kColon:
      if (!skip_whitespace_and_peek(c)) return fail_here(JsonFault::kEofInObject);
      if (c != ':') return fail_here(JsonFault::kExpectedColon);
      ++pos_;
      return value(event);
    case Due::kNothing:
      break;
  }
  return fail_here(JsonFault::kTrailingCharacters);  // the caller read past the value
}

bool JsonReader::value(JsonEvent& event) {
  char c;
  if (!skip_whitespace_and_peek(c)) return fail_here(JsonFault::kEofInValue);
  // Recorded after white space, so that it points at the value's first byte.
  event_start_ = pos_;
  event = JsonEvent::kScalar;
  switch (c) {
    case '{':
    case '[':
      return open(event, c == '{');
    case '"':
      scalar_.kind = JsonScalar::Kind::kString;
      // While skipping, escapes are not decoded into `scratch_`.
      if (!read_string(!skipping_, scalar_.text)) return false;
      break;
    case 'n':
      scalar_.kind = JsonScalar::Kind::kNull;
      if (!read_literal("null")) return false;
      break;
    case 't':
    case 'f':
      scalar_.kind = JsonScalar::Kind::kBool;
      scalar_.boolean = c == 't';
      if (!read_literal(scalar_.boolean ? "true" : "false")) return false;
      break;
    default:
      // Only a minus sign or a digit can start a number; "+1" or "x" fail here, at that byte.
      if (c != '-' && !is_digit(c)) return fail_here(JsonFault::kExpectedValue);
      if (!read_number()) return false;
  }
  value_done();
  return true;
}

bool JsonReader::name(JsonEvent& event) {
  // Both callers peeked first, so `pos_` is inside the text.
  if (text_[pos_] != '"') return fail_here(JsonFault::kKeyMustBeAString);
  event_start_ = pos_;
  if (!read_string(!skipping_, name_)) return false;
  event = JsonEvent::kName;
  due_ = Due::kColon;
  return true;
}

bool JsonReader::open(JsonEvent& event, bool object) {
  // The budget counts 128 units and the bracket that would spend the last one fails.
  if (depth_ == kMaxDepth) return fail_here(JsonFault::kRecursionLimitExceeded);
  // The check above keeps `depth_` at 126 or below, within the 127 bits.
  is_object_[depth_++] = object;
  ++pos_;
  event = object ? JsonEvent::kBeginObject : JsonEvent::kBeginArray;
  due_ = object ? Due::kNameOrObjectEnd : Due::kElementOrListEnd;
  return true;
}

bool JsonReader::close(JsonEvent& event) {
  // The event starts at the bracket, and reading moves past it.
  event_start_ = pos_++;
  // The innermost open container is at index `depth_ - 1`, so the decrement comes first.
  event = is_object_[--depth_] ? JsonEvent::kEndObject : JsonEvent::kEndArray;
  value_done();
  return true;
}

// The opening event already raised `depth_`, so `outer` is the depth before it. For "[[1],2]",
// `outer` is 0 and only the last `]` brings the depth back there. A fault breaks the loop with the
// depth still above `outer`, and the result is false.
bool JsonReader::finish_value(JsonEvent first) {
  if (first == JsonEvent::kScalar) return true;
  const int outer = depth_ - 1;
  skipping_ = true;
  JsonEvent event;
  while (depth_ > outer) {
    if (!next(event)) break;
  }
  // Reset even after a fault, so that later reads decode again.
  skipping_ = false;
  return depth_ == outer;
}

bool JsonReader::skip_value() {
  JsonEvent first;
  return next(first) && finish_value(first);
}

bool JsonReader::expect_end() {
  char c;
  // A peek that fails means the text has ended, so only white space followed.
  if (skip_whitespace_and_peek(c)) return fail_here(JsonFault::kTrailingCharacters);
  return true;
}

std::size_t JsonReader::skip_to_close() {
  char c;
  // Moves past the bracket without changing `depth_` or `due_`.
  if (skip_whitespace_and_peek(c) && depth_ > 0 && c == (is_object_[depth_ - 1] ? '}' : ']')) {
    ++pos_;
  }
  return pos_;
}

bool JsonReader::read_string(bool decode, std::string_view& text) {
  ++pos_;  // the opening quote
  std::size_t start = pos_;
  bool escaped = false;
  for (;;) {
    pos_ = skip_plain_bytes(text_, pos_);
    if (pos_ == text_.size()) return fail_before(JsonFault::kEofInString);
    const char c = text_[pos_];
    if (c == '"') {
      if (!escaped) {
        // Without escapes the text is a view into the request itself and nothing is copied.
        text = text_.substr(start, pos_ - start);
      } else if (decode) {
        // The last plain run completes the decoded text, which then lives in `scratch_`.
        scratch_.append(text_.substr(start, pos_ - start));
        text = scratch_;
      }
      ++pos_;
      return true;
    }
    ++pos_;
    // Any byte other than the quote or the backslash that stops the run is 0x00..0x1F.
    if (c != '\\') return fail_before(JsonFault::kControlCharacterInString);
    if (decode) {
      // Cleared only at the string's first escape. Earlier escaped text held in `scratch_`, such
      // as a member name, is overwritten here.
      if (!escaped) scratch_.clear();
      // `pos_ - 1` leaves out the backslash itself.
      scratch_.append(text_.substr(start, pos_ - 1 - start));
    }
    escaped = true;
    if (!read_escape(decode)) return false;
    start = pos_;
  }
}

bool JsonReader::read_escape(bool decode) {
  // A backslash as the last byte of the text.
  if (pos_ == text_.size()) return fail_before(JsonFault::kEofInString);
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
      return read_unicode_escape(decode);
    default:
      return fail_before(JsonFault::kInvalidEscape);
  }
  if (decode) scratch_ += plain;
  return true;
}

bool JsonReader::read_hex4(unsigned& value) {
  // With fewer than four bytes left, the fault covers the whole text.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail_before(JsonFault::kEofInString);
  }
  value = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    const int digit = hex_digit(text_[pos_ + k]);
    valid = valid && digit >= 0;
    value = (value << 4) | static_cast<unsigned>(digit & 0xF);
  }
  pos_ += 4;
  if (!valid) return fail_before(JsonFault::kInvalidEscape);
  return true;
}

bool JsonReader::read_unicode_escape(bool decode) {
  unsigned lead;
  if (!read_hex4(lead)) return false;
  // A trailing surrogate standing first gets the lone-leading wording too.
  if (lead >= 0xDC00 && lead <= 0xDFFF) return fail_before(JsonFault::kLoneLeadingSurrogate);
  if (lead < 0xD800 || lead > 0xDBFF) {
    if (decode) append_utf8(scratch_, lead);
    return true;
  }
  // A leading surrogate must be followed at once by \u and a trailing one.
  for (const char expected : {'\\', 'u'}) {
    if (pos_ == text_.size()) return fail_before(JsonFault::kEofInString);
    if (text_[pos_++] != expected) return fail_before(JsonFault::kUnexpectedEndOfHexEscape);
  }
  unsigned trail;
  if (!read_hex4(trail)) return false;
  if (trail < 0xDC00 || trail > 0xDFFF) return fail_before(JsonFault::kLoneLeadingSurrogate);
  // For example, lead 0xD83D and trail 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  if (decode) append_utf8(scratch_, 0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00));
  return true;
}

bool JsonReader::read_literal(std::string_view word) {
  // `value` has matched the first letter: "nul" at the end of the text is an EOF, "nulx" fails at
  // the x.
  ++pos_;  // the first letter, already matched
  for (const char expected : word.substr(1)) {
    if (pos_ == text_.size()) return fail_before(JsonFault::kEofInValue);
    if (text_[pos_++] != expected) return fail_before(JsonFault::kExpectedIdent);
  }
  return true;
}

bool JsonReader::read_number() {
  const auto at_digit = [this] { return pos_ < text_.size() && is_digit(text_[pos_]); };
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ == text_.size()) return fail_before(JsonFault::kEofInValue);
  const char lead = text_[pos_++];
  if (lead == '0') {
    // "01" fails at the second digit, since `fail_here` counts the byte under the cursor.
    if (at_digit()) return fail_here(JsonFault::kInvalidNumber);
  } else if (is_digit(lead)) {
    while (at_digit()) ++pos_;
  } else {
    // "-x" fails at the x, already read.
    return fail_before(JsonFault::kInvalidNumber);
  }
  const std::size_t integer_end = pos_;
  bool integral = true;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    integral = false;
    ++pos_;
    // "1." at the end of the text is an EOF; "1.e5" fails on the next line.
    if (pos_ == text_.size()) return fail_here(JsonFault::kEofInValue);
    if (!at_digit()) return fail_here(JsonFault::kInvalidNumber);
    while (at_digit()) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    // "1e" or "1e+" at the end is an EOF; "1e+x" fails at the x.
    if (pos_ == text_.size()) return fail_before(JsonFault::kEofInValue);
    if (!is_digit(text_[pos_++])) return fail_before(JsonFault::kInvalidNumber);
    while (at_digit()) ++pos_;
  }

  if (integral) {
    const std::size_t digits_start = start + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    // Only the integer digits are parsed. A magnitude above 2^64-1, such as 18446744073709551616,
    // makes `from_chars` fail, and the number falls through to the float path.
    const auto result =
        std::from_chars(text_.data() + digits_start, text_.data() + integer_end, magnitude);
    if (result.ec == std::errc()) {
      if (!negative) {
        scalar_.kind = JsonScalar::Kind::kUnsigned;
        scalar_.unsigned_value = magnitude;
        return true;
      }
      // Zero is excluded so that "-0" becomes the float -0.0. 2^63 is allowed, since -2^63 fits in
      // int64.
      if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
        scalar_.kind = JsonScalar::Kind::kSigned;
        // Negate in unsigned arithmetic: -2^63 has no positive counterpart.
        scalar_.signed_value = static_cast<std::int64_t>(~magnitude + 1);
        return true;
      }
    }
    // Minus zero and integers outside both ranges are floats.
  }
  bool out_of_range = false;
  scalar_.float_value = number_to_double(start, out_of_range);
  if (out_of_range) return fail_before(JsonFault::kNumberOutOfRange);
  scalar_.kind = JsonScalar::Kind::kFloat;
  return true;
}

double JsonReader::number_to_double(std::size_t start, bool& out_of_range) const {
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  double value = 0;
  const auto result = std::from_chars(first, last, value);
  // Any outcome other than out of range returns the parsed value.
  if (result.ec != std::errc::result_out_of_range) return value;

  // Too large or too small for a double: tell them apart by the decimal exponent of the first
  // non-zero digit (the digits cannot all be zero, or the value would be zero).
  const bool negative = *first == '-';
  const char* p = first + (negative ? 1 : 0);
  const char* integer_begin = p;
  while (p < last && is_digit(*p)) ++p;
  std::int64_t leading_exponent = 0;
  // An integer part of several digits, or one non-zero digit, fixes the exponent at its length
  // less one. "123e400" gives 2 + 400 = 402.
  if (p - integer_begin > 1 || *integer_begin != '0') {
    leading_exponent = (p - integer_begin) - 1;
  } else if (p < last && *p == '.') {
    const char* fraction_begin = ++p;
    while (p < last && *p == '0') ++p;
    // "0.000123" has three zeros after the point, which gives -(3) - 1 = -4.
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
    // Saturating keeps `exponent * 10` from overflowing int64.
    for (; p < last; ++p) exponent = std::min(kBound, exponent * 10 + (*p - '0'));
    leading_exponent += exponent_negative ? -exponent : exponent;
  }
  // A leading exponent above zero is reported as too large; otherwise the value was too small and
  // becomes zero with its sign.
  if (leading_exponent > 0) {
    out_of_range = true;
    return 0;
  }
  return negative ? -0.0 : 0.0;
}

}  // namespace pdfworker
