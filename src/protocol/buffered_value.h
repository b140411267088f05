#pragma once

#include <cstdint>
#include <string>

namespace pdfworker {

// One JSON value held aside while a request is read. Arrays and objects are kept only as their
// kind: nothing ever looks inside them, it only names them in a message.
struct BufferedValue {
  enum class Kind : std::uint8_t {
    kNull,
    kBool,
    kUnsigned,
    kSigned,
    kFloat,
    kString,
    kSequence,
    kMap
  };

  Kind kind = Kind::kNull;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;  // always negative: non-negative integers are unsigned
  double float_value = 0;
  std::string text;  // a string's decoded text
};

// How a message names a value that stood where another was expected: "string \"a\"",
// "integer `5`", "floating point `1.0`", "boolean `true`", "null", "sequence" or "map".
std::string describe_found_value(const BufferedValue& value);

}  // namespace pdfworker
