#include "protocol/buffered_value.h"

#include <utf8proc.h>

#include <charconv>
#include <cstddef>

#include "protocol/float_text.h"
#include "text/utf8.h"

namespace pdfworker {
namespace {

// U+0020 is excluded first because it belongs to the space-separator category, which would
// otherwise escape it.
bool shown_as_code(char32_t cp) {
  if (cp == U' ') return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
      return true;
    default:
      return false;
  }
}

void append_code(std::string& out, char32_t cp) {
  char hex[8];
  auto result = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(cp), 16);
  out += "\\u{";
  out.append(hex, result.ptr);
  out += '}';
}

std::string backticked(std::string_view kind, std::string_view value) {
  std::string out;
  out.reserve(kind.size() + value.size() + 3);
  out.append(kind).append(" `").append(value).append("`");
  return out;
}

template <typename Int>
std::string integer_text(Int value) {
  // Twenty-four characters fit any 64-bit integer with its sign.
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  return backticked("integer", std::string_view(digits, result.ptr - digits));
}

// `text` between double quotes, with \" \\ \t \r \n \0 escapes and \u{hex} for every other
// control character, format or private-use character, unassigned code point, separator other
// than U+0020, or combining mark. `text` is UTF-8: it is decoded request text.
std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // The loop ends only because next_code_point moves i forward on each call.
    const char32_t cp = next_code_point(text, i);
    switch (cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (shown_as_code(cp)) {
          append_code(out, cp);
        } else {
          append_utf8(out, cp);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string describe_found_value(const BufferedValue& value) {
  switch (value.kind) {
    case BufferedValue::Kind::kNull:
      return "null";
    case BufferedValue::Kind::kBool:
      return backticked("boolean", value.boolean ? "true" : "false");
    case BufferedValue::Kind::kUnsigned:
      return integer_text(value.unsigned_value);
    case BufferedValue::Kind::kSigned:
      return integer_text(value.signed_value);
    case BufferedValue::Kind::kFloat: {
      // The text lives in `buffer`, and backticked copies it before the buffer goes out of scope.
      char buffer[kFloatTextCapacity];
      return backticked("floating point", double_text(value.float_value, buffer));
    }
    case BufferedValue::Kind::kString:
      // The text a"b is described as string "a\"b".
      return "string " + debug_quoted(value.text);
    case BufferedValue::Kind::kSequence:
      return "sequence";
    case BufferedValue::Kind::kMap:
      return "map";
  }
  return "null";  // not reached: every kind is handled above
}

}  // namespace pdfworker
