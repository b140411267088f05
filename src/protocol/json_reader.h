#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pdfworker {

// Every way the text of a request can break the JSON grammar.
enum class JsonFault : std::uint8_t {
  kEofInList,
  kEofInObject,
  kEofInString,
  kEofInValue,
  kExpectedColon,
  kExpectedCommaOrListEnd,
  kExpectedCommaOrObjectEnd,
  kExpectedIdent,
  kExpectedValue,
  kInvalidEscape,
  kInvalidNumber,
  kNumberOutOfRange,
  kControlCharacterInString,
  kKeyMustBeAString,
  kLoneLeadingSurrogate,
  kUnexpectedEndOfHexEscape,
  kTrailingComma,
  kTrailingCharacters,
  kRecursionLimitExceeded,
};

// The words that describe a fault, e.g. "EOF while parsing a list".
std::string_view json_fault_message(JsonFault fault);

// A fault and where it was found: `end` counts the bytes up to and including the faulty one
// (the whole text when it ended too early).
struct JsonError {
  JsonFault fault;
  std::size_t end;
};

// A scalar value as the reader met it. Integers are told apart from floats by how they are
// written: without minus sign, fraction or exponent and within 0..2^64-1 an unsigned integer;
// with a minus sign only and within -2^63..-1 a signed one; every other number a float.
struct JsonScalar {
  enum class Kind : std::uint8_t { kNull, kBool, kUnsigned, kSigned, kFloat, kString };

  Kind kind = Kind::kNull;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;
  std::string_view text;  // a string's decoded text; valid until the reader's next call
};

// What the reader met next: a bracket, a member name or a scalar value.
enum class JsonEvent : std::uint8_t {
  kBeginObject,
  kEndObject,
  kBeginArray,
  kEndArray,
  kName,
  kScalar,
};

// Pull reader over the text of one request: it owns the whole grammar (brackets, commas,
// colons, the nesting limit, strings, numbers, the end of the text) and gives its caller a
// stream of events. Every reading function returns false after recording the fault.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Reads up to the end of the next event, with the comma or colon before it.
  bool next(JsonEvent& event);
  // Reads the rest of the value whose first event `first` was: an array or object to its
  // end, its strings left undecoded; nothing for a scalar.
  bool finish_value(JsonEvent first);
  // Reads the next value whole and drops it.
  bool skip_value();
  // Checks that only white space follows the value that was read.
  bool expect_end();

  // The decoded text of the last member name; valid until the next call.
  std::string_view name() const { return name_; }
  // The last scalar value; its text is valid until the next call.
  const JsonScalar& scalar() const { return scalar_; }

  // Offsets in the text: where the last event began (after white space), and where reading
  // has got to.
  std::size_t event_start() const { return event_start_; }
  std::size_t offset() const { return pos_; }
  // Skips white space and, when the array or object that is open closes right there, its
  // bracket; gives the offset then reached. A fault that the caller finds in the members is
  // placed there: it is seen at the earliest when the reader tries to close the container.
  std::size_t skip_to_close();

  const JsonError& error() const { return error_; }

 private:
  // What the grammar allows at the read position.
  enum class Due : std::uint8_t {
    kValue,             // the request's own value, or a value after `:`
    kElementOrListEnd,  // right after `[`
    kNameOrObjectEnd,   // right after `{`
    kCommaOrEnd,        // after an element or a member's value
    kColon,             // after a member name
    kNothing,           // the request's value is complete
  };

  bool fail(JsonFault fault, std::size_t end);
  bool fail_here(JsonFault fault);  // at the byte under the cursor, or the last byte at the end
  bool fail_before(JsonFault fault) { return fail(fault, pos_); }  // at the last byte read
  bool skip_whitespace_and_peek(char& next);
  bool value(JsonEvent& event);
  bool name(JsonEvent& event);
  bool open(JsonEvent& event, bool object);
  bool close(JsonEvent& event);
  void value_done() { due_ = depth_ == 0 ? Due::kNothing : Due::kCommaOrEnd; }
  // Reads a string and, when `decode`, sets `text` to its decoded text.
  bool read_string(bool decode, std::string_view& text);
  bool read_escape(bool decode);
  bool read_unicode_escape(bool decode);
  bool read_hex4(unsigned& value);
  bool read_literal(std::string_view word);
  bool read_number();
  double number_to_double(std::size_t start, bool& out_of_range) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t event_start_ = 0;
  Due due_ = Due::kValue;
  // The open arrays and objects, outermost first: set for an object. At most 127 are open.
  static constexpr int kMaxDepth = 127;
  std::bitset<kMaxDepth> is_object_;
  int depth_ = 0;
  bool skipping_ = false;  // inside a value that is read only: strings are not decoded
  JsonError error_{JsonFault::kExpectedValue, 0};

  std::string_view name_;
  JsonScalar scalar_;
  std::string scratch_;  // strings with escapes are decoded here
};

}  // namespace pdfworker
