#include "protocol/request.h"

#include <algorithm>
#include <cfloat>
#include <limits>
#include <optional>
#include <utility>

#include "protocol/buffered_value.h"
#include "protocol/json_reader.h"

namespace pdfworker {
namespace {

// The texts that stand after "expected" in the reader's messages. Hosts match these texts byte for
// byte: keep them exactly, odd as they look.
constexpr struct {
  std::string_view internally_tagged_enum = "internally tagged enum Request";
  std::string_view variant_identifier = "variant identifier";
  std::string_view string = "a string";
  std::string_view usize = "usize";
  std::string_view f32 = "f32";
  std::string_view open_variant = "struct variant Request::Open with 1 element";
  std::string_view render_variant = "struct variant Request::Render with 2 elements";
} request_expectation_texts;

// The wording of the faults that concern the meaning of a request.
std::string elements_in_sequence(std::uint64_t count) {
  if (count == 1) return "1 element in sequence";
  return std::to_string(count) + " elements in sequence";
}

std::string invalid_type(const BufferedValue& found, std::string_view expected) {
  return "invalid type: " + describe_found_value(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const BufferedValue& found, std::string_view expected) {
  return "invalid value: " + describe_found_value(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::uint64_t count, std::string_view expected) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string duplicate_field(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

std::string unknown_variant(std::string_view text) {
  return "unknown variant `" + std::string(text) + "`, expected one of `open`, `render`, `quit`";
}

enum class Tag { kOpen, kRender, kQuit };

// The reader's scalar, held beyond the reader's next call: its text is copied.
void hold_scalar(const JsonScalar& scalar, BufferedValue& out) {
  switch (scalar.kind) {
    case JsonScalar::Kind::kNull:
      out.kind = BufferedValue::Kind::kNull;
      break;
    case JsonScalar::Kind::kBool:
      out.kind = BufferedValue::Kind::kBool;
      out.boolean = scalar.boolean;
      break;
    case JsonScalar::Kind::kUnsigned:
      out.kind = BufferedValue::Kind::kUnsigned;
      out.unsigned_value = scalar.unsigned_value;
      break;
    case JsonScalar::Kind::kSigned:
      out.kind = BufferedValue::Kind::kSigned;
      out.signed_value = scalar.signed_value;
      break;
    case JsonScalar::Kind::kFloat:
      out.kind = BufferedValue::Kind::kFloat;
      out.float_value = scalar.float_value;
      break;
    case JsonScalar::Kind::kString:
      out.kind = BufferedValue::Kind::kString;
      out.text.assign(scalar.text);
      break;
  }
}

// Reads the rest of the value whose first event `first` was, and holds it: a scalar as the
// reader gave it, an array or object by its kind alone (a message only names it).
bool hold_value(JsonReader& json, JsonEvent first, BufferedValue& out) {
  if (first == JsonEvent::kScalar) {
    hold_scalar(json.scalar(), out);
    return true;
  }
  out.kind =
      first == JsonEvent::kBeginObject ? BufferedValue::Kind::kMap : BufferedValue::Kind::kSequence;
  return json.finish_value(first);
}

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

// The first pass: reads the text front to back, takes the tag and holds the members aside.
// Its faults are placed in the text.
class FirstPass {
 public:
  explicit FirstPass(std::string_view text) : text_(text), json_(text) {}

  // The tag of the request; nothing on a fault, then held by fault().
  std::optional<Tag> read(PendingFields& pending_fields);
  // After the build: only white space may follow the request.
  bool at_end() {
    if (json_.expect_end()) return true;
    syntax_fault();
    return false;
  }
  RequestParseError& fault() { return *fault_; }

 private:
  std::optional<Tag> read_object_form(PendingFields& pending_fields);
  std::optional<Tag> read_array_form(PendingFields& pending_fields);
  std::optional<Tag> tag_from(JsonEvent first);

  // Each records the fault and gives the empty tag, for the caller to return.
  std::nullopt_t syntax_fault() {
    const JsonError& error = json_.error();
    return fault_at(error.end, std::string(json_fault_message(error.fault)));
  }
  std::nullopt_t fault_at(std::size_t end, std::string message) {
    fault_ = RequestParseError::in_text(std::move(message), text_, end);
    return std::nullopt;
  }

  std::string_view text_;
  JsonReader json_;
  std::optional<RequestParseError> fault_;
};

std::optional<Tag> FirstPass::read(PendingFields& pending_fields) {
  JsonEvent first;
  if (!json_.next(first)) return syntax_fault();
  switch (first) {
    case JsonEvent::kBeginObject:
      return read_object_form(pending_fields);
    case JsonEvent::kBeginArray:
      return read_array_form(pending_fields);
    default: {  // a scalar: nothing else begins a value
      BufferedValue found;
      hold_scalar(json_.scalar(), found);
      return fault_at(json_.offset(),
                      invalid_type(found, request_expectation_texts.internally_tagged_enum));
    }
  }
}

// The tag, whose first event has been read.
std::optional<Tag> FirstPass::tag_from(JsonEvent first) {
  BufferedValue found;
  if (first != JsonEvent::kScalar) {
    // An array or object is not read: the position counts the bytes before its bracket.
    found.kind = first == JsonEvent::kBeginArray ? BufferedValue::Kind::kSequence
                                                 : BufferedValue::Kind::kMap;
    return fault_at(json_.event_start(),
                    invalid_type(found, request_expectation_texts.variant_identifier));
  }
  const JsonScalar& scalar = json_.scalar();
  if (scalar.kind == JsonScalar::Kind::kString) {
    const std::string_view text = scalar.text;
    if (text == "open") return Tag::kOpen;
    if (text == "render") return Tag::kRender;
    if (text == "quit") return Tag::kQuit;
    return fault_at(json_.offset(), unknown_variant(text));
  }
  hold_scalar(scalar, found);
  return fault_at(json_.offset(),
                  invalid_type(found, request_expectation_texts.variant_identifier));
}

std::optional<Tag> FirstPass::read_object_form(PendingFields& pending_fields) {
  std::optional<Tag> tag;
  std::uint64_t index = 0;
  for (;;) {
    JsonEvent event;
    if (!json_.next(event)) return syntax_fault();
    if (event == JsonEvent::kEndObject) break;
    const std::string_view name = json_.name();  // the event is a member name
    if (name == "cmd") {
      if (tag) return fault_at(json_.skip_to_close(), duplicate_field("cmd"));
      JsonEvent first;
      if (!json_.next(first)) return syntax_fault();
      tag = tag_from(first);
      if (!tag) return std::nullopt;
      continue;
    }
    HeldMember* held = name == "path"    ? &pending_fields.path
                       : name == "page"  ? &pending_fields.page
                       : name == "scale" ? &pending_fields.scale
                                         : nullptr;
    if (held && held->count == 0) {
      JsonEvent first;
      if (!json_.next(first) || !hold_value(json_, first, held->value)) return syntax_fault();
      held->count = 1;
      held->first_index = index;
    } else {
      if (!json_.skip_value()) return syntax_fault();
      if (held && held->count == 1) {
        held->count = 2;
        held->second_index = index;
      }
    }
    ++index;
  }
  if (!tag) return fault_at(json_.offset(), missing_field("cmd"));
  return tag;
}

std::optional<Tag> FirstPass::read_array_form(PendingFields& pending_fields) {
  JsonEvent event;
  if (!json_.next(event)) return syntax_fault();
  if (event == JsonEvent::kEndArray) {
    return fault_at(json_.offset(), missing_field("cmd"));
  }
  const std::optional<Tag> tag = tag_from(event);
  if (!tag) return std::nullopt;
  pending_fields.array_form = true;
  for (;;) {
    if (!json_.next(event)) return syntax_fault();
    if (event == JsonEvent::kEndArray) break;
    const std::uint64_t n = pending_fields.element_count;
    const bool read_whole =
        n < 2 ? hold_value(json_, event, pending_fields.elements[n]) : json_.finish_value(event);
    if (!read_whole) return syntax_fault();
    ++pending_fields.element_count;
  }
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
    return invalid_value(value, request_expectation_texts.usize);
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
  // The fields are judged member by member in text order, as if each were converted when it
  // was met: a first `page` or `scale` is converted, a second one is a duplicate, and the
  // first fault among them wins. Only the first values and the places of the members are
  // held, so the steps are sorted by place to replay that order.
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
        fault = duplicate_field("page");
        break;
      case Step::kSecondScale:
        fault = duplicate_field("scale");
        break;
    }
    if (fault) return member_fault(std::move(*fault));
  }
  if (page.count == 0) return member_fault(missing_field("page"));
  if (scale.count == 0) return member_fault(missing_field("scale"));
  return Request{render};
}

ParseResult build_from_object(Tag tag, PendingFields& pending_fields) {
  switch (tag) {
    case Tag::kOpen: {
      HeldMember& path = pending_fields.path;
      if (path.count == 0) return member_fault(missing_field("path"));
      Open open;
      if (auto fault = take_path(path.value, open.path)) return member_fault(std::move(*fault));
      if (path.count >= 2) return member_fault(duplicate_field("path"));
      return Request{std::move(open)};
    }
    case Tag::kRender:
      return build_render_from_object(pending_fields);
    case Tag::kQuit:
      return Request{Quit{}};
  }
  return Request{Quit{}};  // not reached: every tag is handled above
}

}  // namespace

// The faults come in the order in which they can be known: the text's own faults and those
// of the tag while the text is read, at the first one met; then those of the fields, which
// need the tag and so wait for the end of the request; a missing field last of those, as only
// the end of the members shows it; trailing text only after a complete request.
ParseResult parse_request(std::string_view text) {
  FirstPass first_pass(text);
  PendingFields pending_fields;
  const std::optional<Tag> tag = first_pass.read(pending_fields);
  if (!tag) return std::move(first_pass.fault());
  // The second pass: the variant that the tag names, built from what was held aside.
  ParseResult result = pending_fields.array_form ? build_from_array(*tag, pending_fields)
                                                 : build_from_object(*tag, pending_fields);
  if (std::holds_alternative<RequestParseError>(result) || first_pass.at_end()) return result;
  return std::move(first_pass.fault());
}

}  // namespace pdfworker
