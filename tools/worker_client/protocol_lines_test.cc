#include "worker_client/protocol_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pdfworker::client {
namespace {

constexpr std::string_view kRender =
    R"({"ok":true,"page":12,"width":3,"height":2,"byte_len":24,"error":null})";
constexpr std::string_view kOpen =
    R"({"ok":false,"pages":0,"engine":"none","sizes":[[1,2],[3,4]],"error":"bad \"x\", \\ y"})";

TEST(ReplyField, GivesTheMembersText) {
  struct Case {
    const char* what;
    std::string_view reply;
    const char* key;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"literal", kRender, "ok", "true"},
      {"number, not a longer key's", kRender, "page", "12"},
      {"last number before the error", kRender, "byte_len", "24"},
      {"null", kRender, "error", "null"},
      {"absent", kRender, "pages", std::nullopt},
      {"key that is a prefix of another", kOpen, "page", std::nullopt},
      {"string", kOpen, "engine", "none"},
      {"array with commas inside", kOpen, "sizes", "[[1,2],[3,4]]"},
      {"string with escaped quotes and backslashes", kOpen, "error", R"(bad \"x\", \\ y)"},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_field(c.reply, c.key), c.text) << c.what;
}

TEST(ReplyNumber, OnlyWholeUnsignedNumbers) {
  EXPECT_EQ(reply_number(kRender, "byte_len"), 24u);
  EXPECT_EQ(reply_number(R"({"byte_len":18446744073709551615})", "byte_len"),
            18446744073709551615u);
  EXPECT_EQ(reply_number(kRender, "error"), std::nullopt);
  EXPECT_EQ(reply_number(R"({"byte_len":-1})", "byte_len"), std::nullopt);
  EXPECT_EQ(reply_number(R"({"scale":1.5})", "scale"), std::nullopt);
  EXPECT_EQ(reply_number(kOpen, "byte_len"), std::nullopt);
}

TEST(RequestLines, EscapeThePathAndKeepTheScaleText) {
  EXPECT_EQ(open_request(R"(/a "b"\c.pdf)"), R"({"cmd":"open","path":"/a \"b\"\\c.pdf"})");
  EXPECT_EQ(render_request(7, "0.4"), R"({"cmd":"render","page":7,"scale":0.4})");
}

}  // namespace
}  // namespace pdfworker::client
