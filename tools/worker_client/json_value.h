#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdfworker::client {

// One JSON value of a reply line. The reader owns the grammar; what a member means is for its
// caller to say.
struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;               // a number as written, or a string's decoded content
  std::vector<JsonValue> items;   // an array's items, or an object's member values
  std::vector<std::string> keys;  // an object's member names in order, beside their `items`
};

// Reads `text` as exactly one JSON value written without white space, as the worker writes its
// replies: no white space, nothing after the value, nesting at most 64 deep. Escapes are decoded
// to UTF-8 (a lone surrogate becomes U+FFFD). Nothing when `text` is not such a value.
std::optional<JsonValue> read_compact_json(std::string_view text);

}  // namespace pdfworker::client
