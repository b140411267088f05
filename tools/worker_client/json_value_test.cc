/*
 * Checks read_compact_json on well-formed input, on every escape form including paired and lone
 * surrogates, and on inputs it must refuse, including the nesting limit at its exact edge.
 */
#include "worker_client/json_value.h"

#include <gtest/gtest.h>

#include <string>

namespace pdfworker::client {
namespace {

TEST(ReadCompactJson, KeepsMembersInOrderAndNumbersAsWritten) {
  const auto value = read_compact_json(R"({"b":[1,-0.5e+3,true,null],"a":{"":"x"}})");
  ASSERT_TRUE(value.has_value());
  ASSERT_EQ(value->kind, JsonValue::Kind::kObject);
  // Keys come back in the order written, not sorted, and the empty key "" is accepted.
  EXPECT_EQ(value->keys, (std::vector<std::string>{"b", "a"}));
  const JsonValue& array = value->items[0];
  ASSERT_EQ(array.items.size(), 4u);
  EXPECT_EQ(array.items[1].text, "-0.5e+3");
  EXPECT_TRUE(array.items[2].boolean);
  EXPECT_EQ(array.items[3].kind, JsonValue::Kind::kNull);
  EXPECT_EQ(value->items[1].items[0].text, "x");
}

TEST(ReadCompactJson, DecodesEscapes) {
  struct Case {
    const char* what;
    const char* json;
    std::string text;
  };
  const Case cases[] = {
      {"short escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {"two-byte code", R"("\u00E9")", "\xC3\xA9"},
      {"surrogate pair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"lone high surrogate before a letter", R"("\ud83dA")",
       "\xEF\xBF\xBD"
       "A"},
      {"high surrogate before another escape", R"("\ud83d\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {"lone low surrogate", R"("\ude00")", "\xEF\xBF\xBD"},
      {"raw UTF-8 stays", "\"\xE6\x89\x93\"", "\xE6\x89\x93"},
  };
  for (const Case& c : cases) {
    const auto value = read_compact_json(c.json);
    ASSERT_TRUE(value.has_value()) << c.what;
    EXPECT_EQ(value->text, c.text) << c.what;
  }
}

TEST(ReadCompactJson, RefusesWhatTheWorkerNeverWrites) {
  // 65 opening brackets put the innermost array at depth 64, one past the limit.
  const std::string too_deep = std::string(65, '[') + std::string(65, ']');
  // Covers white space, trailing commas, a leading zero, an incomplete fraction or exponent, bad
  // escapes, an unclosed string, a raw control byte and a bad key.
  const char* const cases[] = {
      "",           " 1",       "1 ",      "{\"a\":1,}", "[1,]",
      "{\"a\" :1}", "01x",      "1.",      "-",          ".5",
      "1e",         "tru",      "\"\\x\"", "\"\\u12\"",  "\"\\u12g4\"",
      "\"abc",      "\"\x01\"", "{1:2}",   "[1]]",       too_deep.c_str(),
  };
  for (const char* json : cases) EXPECT_FALSE(read_compact_json(json).has_value()) << json;
  // 64 brackets put the innermost array at depth 63, the deepest allowed.
  const std::string deepest = std::string(64, '[') + std::string(64, ']');
  EXPECT_TRUE(read_compact_json(deepest).has_value());
}

}  // namespace
}  // namespace pdfworker::client
