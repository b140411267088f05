#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pdfworker {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Validates UTF-8 that arrives in pieces; a sequence may be split between pieces.
class Utf8Validator {
 public:
  // Feeds the next piece; false once any invalid sequence has been seen.
  bool feed(std::string_view bytes);
  // True when everything fed so far is valid and no sequence is left incomplete.
  bool complete() const { return !failed_ && remaining_ == 0; }

 private:
  // Inside a sequence: the bytes it still needs, and the range allowed for the next one.
  unsigned remaining_ = 0;
  unsigned char low_ = 0;
  unsigned char high_ = 0;
  bool failed_ = false;
};

// The character that starts at `pos` of UTF-8 text; `pos` steps past it. An invalid sequence
// gives U+FFFD and `pos` steps past its maximal subpart, as in lossy decoding.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a code point (at most U+10FFFF, not a surrogate).
void append_utf8(std::string& out, char32_t code_point);

// Bytes as text, each maximal invalid subsequence replaced by one U+FFFD.
std::string text_from_bytes_lossy(std::string_view bytes);

// Removes characters with the Unicode White_Space property from both ends (and only those).
std::string_view trim_whitespace(std::string_view text);

// Tells whether text that arrives in pieces holds nothing but the characters trim_whitespace
// removes; a character split between pieces is carried over to the next one.
class BlankTextTracker {
 public:
  void feed(std::string_view piece);
  // True while everything fed is white space, with no character left incomplete.
  bool blank() const { return blank_ && carried_.empty(); }

 private:
  std::string carried_;  // white space not yet judged, ending in an incomplete character
  bool blank_ = true;
};

}  // namespace pdfworker
