/*
 * Tests open_tool_document, which runs the mutool found in the ScopedPath directory and reads the
 * page count it prints. It returns an ExternalTool holding that count, the tool path and the
 * document path, or nothing. Rendering such a document checks the page index against the count
 * before running the tool.
 */
#include "engines/external_tool/tool_document.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/scoped_path.h"
#include "support/temp_dir.h"

namespace pdfworker {
namespace {

using testing::ScopedPath;
using testing::TempDir;

TEST(OpenToolDocument, KeepsTheToolAndThePathWhenTheToolCountsPages) {
  TempDir tools;
  ScopedPath path(tools.path());
  const std::string tool =
      tools.write_executable("mutool", "#!/bin/sh\nprintf 'Title: x\\nPages: 3\\n'\n");

  // The path, leading space included, is stored exactly as given. The count comes from the "Pages:
  // 3" line, and the Title line before it is ignored.
  std::optional<ExternalTool> document = open_tool_document(" my doc.pdf");
  ASSERT_TRUE(document);
  EXPECT_EQ(document->page_count, 3u);
  EXPECT_EQ(document->tool_path, tool);
  EXPECT_EQ(document->document_path, " my doc.pdf");
  // The tool reports no sizes: every page is announced as A4 in whole points.
  EXPECT_EQ(document->collect_page_sizes(), std::vector<PageSize>(3, PageSize{595.0f, 842.0f}));
}

TEST(OpenToolDocument, GivesNothingWithoutAToolOrACount) {
  TempDir tools;
  ScopedPath path(tools.path());
  EXPECT_EQ(open_tool_document("doc.pdf"), std::nullopt) << "no tool found";

  tools.write_executable("mutool", "#!/bin/sh\necho 'Pages: 0'\n");
  // A count of zero is refused just like a missing tool.
  EXPECT_EQ(open_tool_document("doc.pdf"), std::nullopt) << "a count of zero";
}

TEST(ToolDocumentRender, ChecksTheRangeBeforeRunningTheTool) {
  TempDir tools;
  // Fails on purpose, echoing its arguments, so the error text shows whether and how it ran.
  const std::string tool = tools.write_executable("mutool", "#!/bin/sh\necho \"$@\" >&2\nexit 1\n");
  // The fields, in order, are page count, tool path and document path.
  const ExternalTool document{3, tool, "doc.pdf"};
  // Pages 0 and 2 run the tool, which is given 1 and 3. Page 3 and the largest 64-bit value give a
  // range error that names the index unchanged and has no "mutool failed" text, which shows the
  // tool never ran.
  const struct {
    std::uint64_t page;
    const char* error;
  } cases[] = {
      {0, "mutool failed: draw -q -F png -r 72 -o - doc.pdf 1\n"},
      {2, "mutool failed: draw -q -F png -r 72 -o - doc.pdf 3\n"},
      {3, "page 3 >= 3"},
      {std::numeric_limits<std::uint64_t>::max(), "page 18446744073709551615 >= 3"},
  };
  for (const auto& c : cases) {
    auto rendered = document.render(c.page, 1.0f);
    ASSERT_TRUE(std::holds_alternative<std::string>(rendered)) << c.page;
    EXPECT_EQ(std::get<std::string>(rendered), c.error) << c.page;
  }
}

}  // namespace
}  // namespace pdfworker
