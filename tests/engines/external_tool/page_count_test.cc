/*
 * Checks page counting in two layers: page_count_from_info_output, which reads a count from the
 * text the tool prints, and query_page_count, which runs a tool on a document path. Parser cases
 * are tables of text and expected result fed through expect_counts. Run cases use shell scripts
 * written into a temporary directory as the tool. Some of those scripts log their arguments or
 * their starts to side files that the test reads back.
 */
#include "engines/external_tool/page_count.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "engines/external_tool/find_mutool.h"
#include "support/temp_dir.h"

namespace pdfworker {
namespace {

using pdfworker::testing::TempDir;
using Count = std::optional<std::uint64_t>;

// One parser case: a label for failures, text as the tool might print it, and the expected count,
// std::nullopt meaning none.
struct OutputCase {
  const char* description;
  std::string output;
  Count count;
};

// SCOPED_TRACE tags each failure with the row's description, so one bad row among many is named
// without stopping the rest.
void expect_counts(const std::vector<OutputCase>& cases) {
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(page_count_from_info_output(c.output), c.count);
  }
}

// After "Pages:" only blanks, tabs, carriage returns and no-break spaces may surround the number,
// with one optional plus sign and any leading zeros. 18446744073709551615, which is 2^64 − 1,
// parses while one more does not. Zero is refused in every spelling, and non-ASCII digits count as
// other text.
TEST(PageCountFromInfoOutputTest, RestAfterThePrefix) {
  expect_counts({
      {"spaces around", "Pages:  7  \n", 7},
      {"tabs around", "Pages:\t7\t\n", 7},
      {"no-break spaces around", "Pages:\u00a07\u00a0\n", 7},
      {"carriage returns around", "Pages:\r7\r\r\n", 7},
      {"directly after the colon", "Pages:7\n", 7},
      {"leading zeros", "Pages: 007\n", 7},
      {"one plus sign", "Pages: +7\n", 7},
      {"largest 64-bit value", "Pages: 18446744073709551615\n", 18446744073709551615u},
      {"one above the 64-bit range", "Pages: 18446744073709551616\n", std::nullopt},
      {"far above the 64-bit range", "Pages: 99999999999999999999\n", std::nullopt},
      {"nothing", "Pages:\n", std::nullopt},
      {"only blanks", "Pages:   \n", std::nullopt},
      {"a lone plus", "Pages: +\n", std::nullopt},
      {"a lone minus", "Pages: -\n", std::nullopt},
      {"negative", "Pages: -7\n", std::nullopt},
      {"two plus signs", "Pages: ++7\n", std::nullopt},
      {"a word after the number", "Pages: 7 pages\n", std::nullopt},
      {"a decimal point", "Pages: 7.0\n", std::nullopt},
      {"a thousands comma", "Pages: 1,024\n", std::nullopt},
      {"a letter after the digits", "Pages: 7a\n", std::nullopt},
      {"a fullwidth digit", "Pages: \uff17\n", std::nullopt},
      {"an Arabic-Indic digit", "Pages: \u0667\n", std::nullopt},
      {"zero", "Pages: 0\n", std::nullopt},
      {"zero with a plus and leading zeros", "Pages: +000\n", std::nullopt},
  });
}

// Lines end at a line feed, dropping a carriage return before it or at the very end, while a lone
// inner carriage return ends nothing, so "title\rPages: 5" is one line that does not start with
// the prefix. The prefix is case-sensitive and must open its line. Unparsable lines are skipped,
// the first count wins and a zero ends the search.
TEST(PageCountFromInfoOutputTest, LineRules) {
  expect_counts({
      {"other lines around", "PDF-1.7\nInfo object (1 0 R):\nPages: 12\nRetrieving info\n", 12},
      {"a skipped line lets the search go on", "Pages: many\nPages: 5\n", 5},
      {"the first number decides", "Pages: 1\nPages: 2\n", 1},
      {"zero ends the search", "Pages: 0\nPages: 5\n", std::nullopt},
      {"CRLF line ends", "Title: x\r\nPages: 3\r\nEncryption: none\r\n", 3},
      {"a lone carriage return ends no line", "title\rPages: 5\n", std::nullopt},
      {"last line without a newline", "Title: x\nPages: 6", 6},
      {"last line ending in a lone carriage return", "Pages: 6\r", 6},
      {"blank lines and indentation", "\n\n   Pages: 8   \n\n", 8},
      {"all small letters", "pages: 5\n", std::nullopt},
      {"all capitals", "PAGES: 5\n", std::nullopt},
      {"after other text", "Total Pages: 5\n", std::nullopt},
      {"invalid UTF-8 before the prefix on its line", "\xffPages: 5\n", std::nullopt},
      {"invalid UTF-8 elsewhere does not stop the count", "\xff\xfe\nPages: 5\n\xc3\n", 5},
      {"empty output", "", std::nullopt},
      {"a NUL byte before the prefix", std::string("\0Pages: 5\n", 10), std::nullopt},
  });
}

// Fake tools: shell scripts named like the tool in a temp dir.
class QueryPageCountTest : public ::testing::Test {
 protected:
  // Every call writes the same file name, so the script written last is the tool that
  // query_page_count runs.
  std::string tool(std::string_view body) {
    return dir_.write_executable(kToolFileName, "#!/bin/sh\n" + std::string(body) + "\n");
  }
  TempDir dir_;
};

// A count is taken only from standard output, only when the run exits by itself with status 0, and
// only up to 1,000,000; 1000001 parses yet is refused.
TEST_F(QueryPageCountTest, OutcomesOfTheRun) {
  struct Case {
    const char* description;
    const char* body;
    Count count;
  };
  const Case cases[] = {
      {"count on standard output", "echo 'Info'; echo 'Pages: 12'; echo 'warning' >&2", 12},
      {"the largest count taken", "echo 'Pages: 1000000'", 1000000},
      {"a count above the largest taken", "echo 'Pages: 1000001'", std::nullopt},
      {"a count near the 64-bit limit", "echo 'Pages: 18446744073709551615'", std::nullopt},
      {"exit code 1 with a valid line", "echo 'Pages: 12'; exit 1", std::nullopt},
      {"count on standard error only", "echo 'Pages: 12' >&2", std::nullopt},
      {"empty output", "exit 0", std::nullopt},
      {"zero pages", "echo 'Pages: 0'", std::nullopt},
      {"ended by a signal after a valid line", "echo 'Pages: 12'; kill -KILL $$", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(query_page_count(tool(c.body), "doc.pdf"), c.count);
  }
}

TEST_F(QueryPageCountTest, PassesInfoDashMAndThePathAsOneArgumentEach) {
  const std::string received = dir_.file("arguments");
  // printf repeats '[%s]' for each argument, so the side file shows each argument bracketed: an
  // empty path reads "[]", and spaces or quotes never split one argument into two.
  const std::string fake = tool("printf '[%s]' \"$@\" > '" + received + "'; echo 'Pages: 2'");
  for (const std::string document : {"/docs/my file.pdf", "plain.pdf", "", "-tricky \"q\".pdf"}) {
    SCOPED_TRACE(document);
    EXPECT_EQ(query_page_count(fake, document), 2u);
    EXPECT_EQ(pdfworker::testing::read_file(received), "[info][-M][" + document + "]");
  }
}

TEST_F(QueryPageCountTest, PathWithALineBreakIsNotAskedForACount) {
  // Like the real tool, the fake prints the document's path on the first line of its output, so
  // a path holding a line break could hold a "Pages:" line of its own.
  const std::string runs = dir_.file("runs");
  // Each start appends "run" to the runs file; $3 is the document path, coming after info and -M.
  const std::string fake = tool("echo run >> '" + runs + "'; echo \"$3:\"; echo 'Pages: 1'");
  const struct {
    const char* description;
    std::string document;
    Count count;
    const char* runs;
  } cases[] = {
      {"no line break: the tool is asked", "doc.pdf", 1, "run\n"},
      {"a line feed before a Pages: line", "doc.pdf\nPages: 999\nx.pdf", std::nullopt, ""},
      {"a carriage return before a Pages: line", "doc.pdf\rPages: 999", std::nullopt, ""},
      {"a carriage return and a line feed", "doc.pdf\r\nPages: 999\r\n", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // Emptied per case, so an empty file afterwards proves the tool never started for that path.
    dir_.write_file("runs", "");
    EXPECT_EQ(query_page_count(fake, c.document), c.count);
    EXPECT_EQ(pdfworker::testing::read_file(runs), c.runs);
  }
}

TEST_F(QueryPageCountTest, ToolThatCannotStartGivesNoCount) {
  const std::string working = tool("echo 'Pages: 3'");
  ASSERT_EQ(mkdir(dir_.file("folder").c_str(), 0755), 0);
  // The length 7 keeps the embedded NUL; process arguments end at a NUL, so this path cannot be
  // passed whole.
  EXPECT_EQ(query_page_count(working, std::string("a\0b.pdf", 7)), std::nullopt)
      << "NUL in the document path";
  EXPECT_EQ(query_page_count(dir_.file("folder"), "doc.pdf"), std::nullopt) << "a directory";
  EXPECT_EQ(query_page_count(dir_.file("absent"), "doc.pdf"), std::nullopt) << "missing tool";
  // The same script then succeeds, so the earlier failures came from the path, the directory and
  // the missing file.
  EXPECT_EQ(query_page_count(working, "doc.pdf"), 3u) << "the same tool, startable";
}

}  // namespace
}  // namespace pdfworker
