/*
 * Tests the Windows path and command-line rules as plain string functions, so they run on any
 * platform. The cases cover splitting a PATH-like value at semicolons, joining a directory and a
 * file name, and quoting a program and its arguments into one command line. Each table row runs
 * under SCOPED_TRACE.
 */
#include "platform/windows_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pdfworker {
namespace {

// Quotes only group and are always removed from the entry. An unmatched quote runs to the end of
// the value. Blanks, percent signs and colons pass through untouched.
TEST(SplitSearchPathWindowsTest, SplitsAtSemicolonsOutsideQuotes) {
  const struct {
    const char* description;
    std::string value;
    std::vector<std::string> entries;
  } cases[] = {
      {"empty value: one empty entry", "", {""}},
      {"a single separator: two empty entries", ";", {"", ""}},
      {"two directories", R"(C:\a;D:\b)", {R"(C:\a)", R"(D:\b)"}},
      {"leading, doubled and trailing separators",
       R"(;C:\a;;D:\b;)",
       {"", R"(C:\a)", "", R"(D:\b)", ""}},
      {"quoted entry keeps its separator, quotes removed",
       R"("C:\a;b";D:\c)",
       {R"(C:\a;b)", R"(D:\c)"}},
      {"quotes in the middle of an entry removed",
       R"(C:\"Program Files"\x)",
       {R"(C:\Program Files\x)"}},
      {"an entry of quotes only is empty", R"("";C:\a)", {"", R"(C:\a)"}},
      {"an unmatched quote takes every later separator",
       R"(C:\a;"D:\b;E:\c;F:\d)",
       {R"(C:\a)", R"(D:\b;E:\c;F:\d)"}},
      {"blanks kept", R"( C:\a ; D:\b )", {R"( C:\a )", R"( D:\b )"}},
      {"no variable expansion", R"(%SystemRoot%\system32)", {R"(%SystemRoot%\system32)"}},
      {"colons are ordinary", "C:/a:b", {"C:/a:b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(split_search_path_windows(c.value), c.entries);
  }
}

// A backslash is added unless the directory is empty, ends in a slash or backslash, or is just a
// letter and a colon, the drive-relative form such as "D:". "1:" is no drive, so it gets one.
// After the verbatim prefix, only a backslash counts as ending the directory.
TEST(AppendPathComponentWindowsTest, JoinsWithABackslashWhereNeeded) {
  const struct {
    const char* directory;
    const char* joined;
  } cases[] = {
      {R"(D:\tools)", R"(D:\tools\mutool.exe)"},
      {R"(D:\tools\)", R"(D:\tools\mutool.exe)"},
      {"D:/tools/", "D:/tools/mutool.exe"},
      {"D:/tools", R"(D:/tools\mutool.exe)"},
      {R"(D:\)", R"(D:\mutool.exe)"},
      {"D:", "D:mutool.exe"},
      {"d:", "d:mutool.exe"},
      {"1:", R"(1:\mutool.exe)"},
      {"tools", R"(tools\mutool.exe)"},
      {"", "mutool.exe"},
      {R"(\\?\C:\tools)", R"(\\?\C:\tools\mutool.exe)"},
      // In the verbatim form a forward slash separates nothing.
      {R"(\\?\C:\tools/)", R"(\\?\C:\tools/\mutool.exe)"},
      {R"(\\?\C:\tools\)", R"(\\?\C:\tools\mutool.exe)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    EXPECT_EQ(append_path_component_windows(c.directory, "mutool.exe"), c.joined);
  }
}

// The program is always quoted. An argument is quoted only if it is empty or holds a space or tab.
// Backslashes are doubled only where a quote follows them, plus one more to escape that quote. So
// two backslashes and a quote become five backslashes and a quote, and a trailing backslash is
// doubled only when a closing quote follows it.
TEST(WindowsCommandLineTest, QuotesSoThatSplittingGivesTheArgumentsBack) {
  struct Case {
    const char* description;
    std::vector<std::string> arguments;
    const char* line;
  };
  const Case cases[] = {
      {"no arguments", {}, R"("C:\tools\mutool.exe")"},
      {"plain arguments stand bare",
       {"info", "-M", "C:\\docs\\a.pdf"},
       R"("C:\tools\mutool.exe" info -M C:\docs\a.pdf)"},
      {"empty argument", {""}, R"("C:\tools\mutool.exe" "")"},
      {"space", {"a b.pdf"}, R"("C:\tools\mutool.exe" "a b.pdf")"},
      {"tab", {"a\tb"}, "\"C:\\tools\\mutool.exe\" \"a\tb\""},
      {"quote inside a bare argument", {"a\"b"}, R"("C:\tools\mutool.exe" a\"b)"},
      {"backslashes before a quote are doubled", {"a\\\\\"b"}, R"("C:\tools\mutool.exe" a\\\\\"b)"},
      {"trailing backslashes of a bare argument unchanged",
       {"dir\\\\"},
       R"("C:\tools\mutool.exe" dir\\)"},
      {"trailing backslashes before a closing quote doubled",
       {"my dir\\"},
       R"("C:\tools\mutool.exe" "my dir\\")"},
      {"backslashes elsewhere unchanged", {"a\\b c\\d"}, R"("C:\tools\mutool.exe" "a\b c\d")"},
      {"quote in a quoted argument", {"say \"hi\""}, R"("C:\tools\mutool.exe" "say \"hi\"")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(windows_command_line("C:\\tools\\mutool.exe", c.arguments), c.line);
  }
}

}  // namespace
}  // namespace pdfworker
