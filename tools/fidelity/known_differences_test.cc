/*
 * Tests `parse_known_differences`, which turns tab-separated text into a list of file, page and
 * rule entries or into one error message. One test checks that comment and blank lines are skipped
 * and fields are kept whole. The other runs a table of malformed inputs and compares each exact
 * message, which names the offending line.
 */
#include "fidelity/known_differences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pdfworker::fidelity {
namespace {

TEST(KnownDifferencesTest, ReadsPagesAndSkipsCommentsAndBlankLines) {
  // A header comment, a blank line, then two rows; the second row's file holds a space and its
  // rule a colon, so only tabs split fields.
  auto parsed = parse_known_differences(
      "# file\tpage\trule\n\na.pdf\t1\tA4 without /MediaBox\nb c.pdf\t12\tno /AP: nothing drawn");
  ASSERT_TRUE(std::holds_alternative<std::vector<KnownDifference>>(parsed));
  const auto& list = std::get<std::vector<KnownDifference>>(parsed);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].file, "a.pdf");
  EXPECT_EQ(list[0].page, 1u);
  EXPECT_EQ(list[0].rule, "A4 without /MediaBox");
  EXPECT_EQ(list[1].file, "b c.pdf");
  EXPECT_EQ(list[1].page, 12u);
  EXPECT_EQ(list[1].rule, "no /AP: nothing drawn");
}

TEST(KnownDifferencesTest, NamesTheMalformedLine) {
  struct Case {
    const char* description;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"rule missing", "# x\na.pdf\t1\n", "line 2: expected file, page and rule separated by tabs"},
      {"spaces instead of tabs", "a.pdf 1 rule\n",
       "line 1: expected file, page and rule separated by tabs"},
      {"a fourth field", "a.pdf\t1\trule\textra\n",
       "line 1: expected file, page and rule separated by tabs"},
      {"page 0", "a.pdf\t0\trule\n", "line 1: the page is not a number from 1"},
      {"page not a number", "a.pdf\tp1\trule\n", "line 1: the page is not a number from 1"},
      {"page with a tail", "a.pdf\t1x\trule\n", "line 1: the page is not a number from 1"},
      {"empty rule", "a.pdf\t1\t\n", "line 1: the file or the rule is empty"},
      {"empty file", "\t1\trule\n", "line 1: the file or the rule is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    auto parsed = parse_known_differences(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_EQ(std::get<std::string>(parsed), c.error);
  }
}

}  // namespace
}  // namespace pdfworker::fidelity
