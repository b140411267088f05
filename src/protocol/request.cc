#include "protocol/request.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>

#include "protocol/found_value.h"
#include "protocol/json_reader.h"

namespace pdfworker {
namespace {

// The texts that stand after "expected" in the reader's messages.
constexpr struct {
  std::string_view internally_tagged_enum = "internally tagged enum Request";
  std::string_view variant_identifier = "variant identifier";
  std::string_view string = "a string";
  std::string_view usize = "usize";
  std::string_view f32 = "f32";
  std::string_view open_variant = "struct variant Request::Open with 1 element";
  std::string_view render_variant = "struct variant Request::Render with 2 elements";
} request_expectation_texts;

std::string elements_in_sequence(std::uint64_t count) {
  if (count == 1) return "1 element in sequence";
  return std::to_string(count) + " elements in sequence";
}

std::string invalid_type(const BufferedValue& found, std::string_view expected) {
  return "invalid type: " + describe_found_value(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::uint64_t count, std::string_view expected) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

enum class Tag { kOpen, kRender, kQuit };

// A member that some variant reads: its first value and where it, and a second one, stood
// among the members. Nothing else of a member can change the outcome, so nothing else is held.
struct HeldMember {
  BufferedValue value;
  int count = 0;  // 0, 1, or 2 for "two or more"
  std::uint64_t first_index = 0;
  std::uint64_t second_index = 0;
};

// What the first pass holds aside for the second.
struct PendingFields {
  bool array_form = false;
  HeldMember path, page, scale;  // object form
  BufferedValue elements[2];     // array form: the first two elements after the tag
  std::uint64_t element_count = 0;
};

bool starts_scalar(char c) {
  return c == 'n' || c == 't' || c == 'f' || c == '-' || (c >= '0' && c <= '9');
}

// A fault of the members found inside a bracket takes its position only after the white space
// and the closing bracket that follow, as far as they stand there.
bool fail_after_bracket(JsonReader& json, char close, std::string message) {
  char c;
  if (json.skip_whitespace_and_peek(c) && c == close) json.advance();
  return json.fail_at_last(std::move(message));
}

std::optional<Tag> read_command_tag(JsonReader& json, std::string& scratch) {
  char c;
  if (!json.skip_whitespace_and_peek(c)) {
    json.fail_at_next("EOF while parsing a value");
    return std::nullopt;
  }
  BufferedValue found;
  if (c == '"') {
    std::string_view text;
    if (!json.read_string(&scratch, text)) return std::nullopt;
    if (text == "open") return Tag::kOpen;
    if (text == "render") return Tag::kRender;
    if (text == "quit") return Tag::kQuit;
    json.fail_at_last("unknown variant `" + std::string(text) +
                      "`, expected one of `open`, `render`, `quit`");
    return std::nullopt;
  }
  if (c == '[' || c == '{') {
    // Left unread: the position counts the bytes before the bracket.
    found.kind = c == '[' ? BufferedValue::Kind::kSequence : BufferedValue::Kind::kMap;
  } else if (!starts_scalar(c)) {
    json.fail_at_next("expected value");
    return std::nullopt;
  } else if (!json.read_value(&found)) {
    return std::nullopt;
  }
  json.fail_at_last(invalid_type(found, request_expectation_texts.variant_identifier));
  return std::nullopt;
}

std::optional<Tag> read_object_form(JsonReader& json, std::string& scratch,
                                    PendingFields& pending_fields) {
  if (!json.enter_nesting()) return std::nullopt;
  json.advance();
  std::optional<Tag> tag;
  bool first = true;
  bool closed = false;
  std::uint64_t index = 0;
  while (json.next_object_key(first, closed)) {
    std::string_view name;
    if (!json.read_string(&scratch, name)) return std::nullopt;
    if (name == "cmd") {
      if (tag) {
        fail_after_bracket(json, '}', "duplicate field `cmd`");
        return std::nullopt;
      }
      if (!json.read_colon()) return std::nullopt;
      tag = read_command_tag(json, scratch);
      if (!tag) return std::nullopt;
      continue;
    }
    HeldMember* held = name == "path"    ? &pending_fields.path
                       : name == "page"  ? &pending_fields.page
                       : name == "scale" ? &pending_fields.scale
                                         : nullptr;
    if (!json.read_colon()) return std::nullopt;
    if (held && held->count == 0) {
      if (!json.read_value(&held->value)) return std::nullopt;
      held->count = 1;
      held->first_index = index;
    } else {
      if (!json.read_value(nullptr)) return std::nullopt;
      if (held && held->count == 1) {
        held->count = 2;
        held->second_index = index;
      }
    }
    ++index;
  }
  if (!closed) return std::nullopt;
  if (!tag) {
    fail_after_bracket(json, '}', "missing field `cmd`");
    return std::nullopt;
  }
  json.advance();
  json.leave_nesting();
  return tag;
}

std::optional<Tag> read_array_form(JsonReader& json, std::string& scratch,
                                   PendingFields& pending_fields) {
  if (!json.enter_nesting()) return std::nullopt;
  json.advance();
  bool first = true;
  bool closed = false;
  if (!json.next_array_element(first, closed)) {
    if (closed) fail_after_bracket(json, ']', "missing field `cmd`");
    return std::nullopt;
  }
  const std::optional<Tag> tag = read_command_tag(json, scratch);
  if (!tag) return std::nullopt;
  pending_fields.array_form = true;
  while (json.next_array_element(first, closed)) {
    const std::uint64_t n = pending_fields.element_count;
    if (!json.read_value(n < 2 ? &pending_fields.elements[n] : nullptr)) return std::nullopt;
    ++pending_fields.element_count;
  }
  if (!closed) return std::nullopt;
  json.advance();
  json.leave_nesting();
  return tag;
}

// Narrows to the nearest float, ties to even; beyond the float range an infinity of the sign.
// Done by hand where static_cast would be undefined.
float narrow_to_float(double value) {
  constexpr double kRoundsToInfinity = 0x1.ffffffp127;  // halfway from FLT_MAX to 2^128
  if (value >= kRoundsToInfinity) return std::numeric_limits<float>::infinity();
  if (value <= -kRoundsToInfinity) return -std::numeric_limits<float>::infinity();
  if (value > FLT_MAX) return FLT_MAX;
  if (value < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(value);
}

// Field conversions of the second pass: the fault's message, or nothing when taken.
std::optional<std::string> take_path(BufferedValue& value, std::string& path) {
  if (value.kind != BufferedValue::Kind::kString) {
    return invalid_type(value, request_expectation_texts.string);
  }
  path = std::move(value.text);
  return std::nullopt;
}

std::optional<std::string> take_page(const BufferedValue& value, std::uint64_t& page) {
  if (value.kind == BufferedValue::Kind::kUnsigned) {
    page = value.unsigned_value;
    return std::nullopt;
  }
  if (value.kind == BufferedValue::Kind::kSigned) {
    return "invalid value: " + describe_found_value(value) + ", expected " +
           std::string(request_expectation_texts.usize);
  }
  return invalid_type(value, request_expectation_texts.usize);
}

std::optional<std::string> take_scale(const BufferedValue& value, float& scale) {
  switch (value.kind) {
    case BufferedValue::Kind::kUnsigned:
      scale = static_cast<float>(value.unsigned_value);  // one rounding, not via double
      return std::nullopt;
    case BufferedValue::Kind::kSigned:
      scale = static_cast<float>(value.signed_value);
      return std::nullopt;
    case BufferedValue::Kind::kFloat:
      scale = narrow_to_float(value.float_value);
      return std::nullopt;
    default:
      return invalid_type(value, request_expectation_texts.f32);
  }
}

ParseResult member_fault(std::string message) {
  return RequestParseError{std::move(message), std::nullopt};
}

ParseResult build_from_array(Tag tag, PendingFields& pending_fields) {
  const std::uint64_t n = pending_fields.element_count;
  switch (tag) {
    case Tag::kOpen: {
      if (n == 0) return member_fault(invalid_length(0, request_expectation_texts.open_variant));
      Open open;
      if (auto fault = take_path(pending_fields.elements[0], open.path)) {
        return member_fault(std::move(*fault));
      }
      if (n >= 2) return member_fault(invalid_length(n, elements_in_sequence(1)));
      return Request{std::move(open)};
    }
    case Tag::kRender: {
      if (n == 0) return member_fault(invalid_length(0, request_expectation_texts.render_variant));
      Render render;
      if (auto fault = take_page(pending_fields.elements[0], render.page)) {
        return member_fault(std::move(*fault));
      }
      if (n == 1) return member_fault(invalid_length(1, request_expectation_texts.render_variant));
      if (auto fault = take_scale(pending_fields.elements[1], render.scale)) {
        return member_fault(std::move(*fault));
      }
      if (n >= 3) return member_fault(invalid_length(n, elements_in_sequence(2)));
      return Request{render};
    }
    case Tag::kQuit:
      if (n >= 1) return member_fault(invalid_length(n, elements_in_sequence(0)));
      return Request{Quit{}};
  }
  return Request{Quit{}};  // not reached: every tag is handled above
}

ParseResult build_render_from_object(PendingFields& pending_fields) {
  // The members are met in text order: a first `page` or `scale` is converted, a second one
  // is a duplicate; the first fault among them wins.
  enum class Step { kPage, kScale, kSecondPage, kSecondScale };
  std::pair<std::uint64_t, Step> steps[4];
  int count = 0;
  const HeldMember& page = pending_fields.page;
  const HeldMember& scale = pending_fields.scale;
  if (page.count >= 1) steps[count++] = {page.first_index, Step::kPage};
  if (scale.count >= 1) steps[count++] = {scale.first_index, Step::kScale};
  if (page.count >= 2) steps[count++] = {page.second_index, Step::kSecondPage};
  if (scale.count >= 2) steps[count++] = {scale.second_index, Step::kSecondScale};
  std::sort(steps, steps + count);

  Render render;
  for (int i = 0; i < count; ++i) {
    std::optional<std::string> fault;
    switch (steps[i].second) {
      case Step::kPage:
        fault = take_page(page.value, render.page);
        break;
      case Step::kScale:
        fault = take_scale(scale.value, render.scale);
        break;
      case Step::kSecondPage:
        fault = "duplicate field `page`";
        break;
      case Step::kSecondScale:
        fault = "duplicate field `scale`";
        break;
    }
    if (fault) return member_fault(std::move(*fault));
  }
  if (page.count == 0) return member_fault("missing field `page`");
  if (scale.count == 0) return member_fault("missing field `scale`");
  return Request{render};
}

ParseResult build_from_object(Tag tag, PendingFields& pending_fields) {
  switch (tag) {
    case Tag::kOpen: {
      HeldMember& path = pending_fields.path;
      if (path.count == 0) return member_fault("missing field `path`");
      Open open;
      if (auto fault = take_path(path.value, open.path)) return member_fault(std::move(*fault));
      if (path.count >= 2) return member_fault("duplicate field `path`");
      return Request{std::move(open)};
    }
    case Tag::kRender:
      return build_render_from_object(pending_fields);
    case Tag::kQuit:
      return Request{Quit{}};
  }
  return Request{Quit{}};  // not reached: every tag is handled above
}

// First pass over the text, then the build of the variant that the tag names.
ParseResult deserialize_request(JsonReader& json) {
  std::string scratch;
  PendingFields pending_fields;
  char c;
  if (!json.skip_whitespace_and_peek(c)) {
    json.fail_at_next("EOF while parsing a value");
    return json.take_fault();
  }
  std::optional<Tag> tag;
  if (c == '{') {
    tag = read_object_form(json, scratch, pending_fields);
  } else if (c == '[') {
    tag = read_array_form(json, scratch, pending_fields);
  } else if (c == '"' || starts_scalar(c)) {
    BufferedValue found;
    if (json.read_value(&found)) {
      json.fail_at_last(invalid_type(found, request_expectation_texts.internally_tagged_enum));
    }
  } else {
    json.fail_at_next("expected value");
  }
  if (!tag) return json.take_fault();
  return pending_fields.array_form ? build_from_array(*tag, pending_fields)
                                   : build_from_object(*tag, pending_fields);
}

}  // namespace

ParseResult parse_request(std::string_view text) {
  JsonReader json(text);
  ParseResult result = deserialize_request(json);
  if (std::holds_alternative<RequestParseError>(result)) return result;
  char c;
  if (json.skip_whitespace_and_peek(c)) {
    json.fail_at_next("trailing characters");
    return json.take_fault();
  }
  return result;
}

}  // namespace pdfworker
