#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/found_value.h"
#include "protocol/request.h"

namespace pdfworker {

// Single-pass JSON scanner over one request line. Every reading function returns false after
// recording the first fault, which then holds the message and the byte where it was found.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Skips the four JSON white-space bytes; false at the end of the text.
  bool skip_whitespace_and_peek(char& next);
  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return text_[pos_]; }
  void advance() { ++pos_; }

  // Spends one unit of the nesting budget for the bracket under the cursor (not consumed).
  bool enter_nesting();
  void leave_nesting() { ++depth_budget_; }

  // Steps to the next member name of an object, the cursor then on its opening quote; false
  // with `closed` set when the closing brace is next (left unread), false otherwise on a fault.
  bool next_object_key(bool& first, bool& closed);
  // The same for the elements of an array, the cursor then on the element's first byte.
  bool next_array_element(bool& first, bool& closed);
  // Skips white space and reads the colon after a member name.
  bool read_colon();

  // Reads a string, cursor on its opening quote. Without escapes `text` views the line;
  // with them it views `*decoded`, which is rewritten. A null `decoded` only checks syntax.
  bool read_string(std::string* decoded, std::string_view& text);
  // Reads the value under the cursor (white space first) whole: scalars into `*out`, arrays
  // and objects only as their kind after checking their syntax. A null `out` only checks.
  bool read_value(BufferedValue* out);
  // Fault at the byte under the cursor, or at the last byte when the text has ended.
  bool fail_at_next(std::string message);
  // Fault whose position is the last byte read.
  bool fail_at_last(std::string message);

  bool failed() const { return fault_.has_value(); }
  RequestParseError take_fault() { return std::move(*fault_); }

 private:
  bool fail_at(std::size_t end, std::string message);
  bool read_escape(std::string* decoded);
  bool read_unicode_escape(std::string* decoded);
  bool read_hex4(unsigned& value);
  bool read_number(BufferedValue* out);
  bool read_literal(std::string_view word);
  double number_to_double(std::size_t start, bool& out_of_range) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_budget_ = 128;
  std::optional<RequestParseError> fault_;
};

}  // namespace pdfworker
