#include "protocol/found_value.h"

#include <gtest/gtest.h>

#include <string>

#include "text/utf8.h"

namespace pdfworker {
namespace {

// Found strings come from decoded request text and are always UTF-8; should a malformed byte
// ever reach the description, it is shown as a code and the walk goes on after it.
TEST(DebugQuoted, ShowsMalformedBytesAsReplacementCodes) {
  const struct {
    const char* what;
    std::string text;
    std::string expected;
  } cases[] = {
      {"sequence cut short at the end", "a\xC3", R"("a\u{fffd}")"},
      {"lone continuation byte", "\x80z", R"("\u{fffd}z")"},
      {"overlong form", "\xC0\xAF", R"("\u{fffd}\u{fffd}")"},
      {"encoded surrogate", "\xED\xA0\x80", R"("\u{fffd}\u{fffd}\u{fffd}")"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80!", R"("\u{fffd}\u{fffd}\u{fffd}\u{fffd}!")"},
      {"real replacement character kept", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string quoted = debug_quoted(c.text);
    EXPECT_EQ(quoted, c.expected);
    EXPECT_TRUE(is_valid_utf8(quoted));
  }
}

}  // namespace
}  // namespace pdfworker
