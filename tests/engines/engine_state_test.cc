/*
 * Tests the worker's request handling over EngineState, a variant that holds either no document, a
 * document served by an external mutool script, or a document opened by the built-in engine.
 * handle_open tries the tool first and uses the page count it reports. When the tool exits
 * non-zero, reports zero pages or gives no count, the built-in engine opens the file instead. A
 * failed open leaves the earlier state untouched. handle_render clamps the scale and replies with
 * the outcome from whichever engine holds the document.
 */
#include "engines/engine_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/pdf_writer.h"
#include "support/scoped_path.h"
#include "support/temp_dir.h"

namespace pdfworker {
namespace {

using testing::ScopedPath;
using testing::TempDir;

// The scale is clamped to [0.4f, 4.0f], and infinities go to the nearer end. The last check shows
// that the lower end is the float 0.4f, whose double value is 0.4000000059604645, not the double
// 0.4.
TEST(ClampScale, KeepsTheScaleWithinTheRenderedRange) {
  const float infinity = std::numeric_limits<float>::infinity();
  const struct {
    float scale;
    float clamped;
  } cases[] = {
      {0.1f, 0.4f}, {0.0f, 0.4f}, {-5.0f, 0.4f}, {-infinity, 0.4f}, {0.4f, 0.4f},
      {1.5f, 1.5f}, {4.0f, 4.0f}, {10.0f, 4.0f}, {infinity, 4.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(clamp_scale(c.scale), c.clamped) << c.scale;
  EXPECT_EQ(static_cast<double>(clamp_scale(0.0f)), 0.4000000059604645);
}

class EngineStateTest : public ::testing::Test {
 protected:
  // A tool that answers "info" with `info_output` and exit status `status`.
  void install_tool(const std::string& info_output, int status = 0) {
    // The script wraps the text in single quotes and prints it with no added newline, so
    // info_output must not contain a single quote.
    tools_.write_executable("mutool", "#!/bin/sh\nprintf '%s' '" + info_output + "'\nexit " +
                                          std::to_string(status) + "\n");
  }
  std::string write_pdf(const std::string& name, int pages, double width, double height) {
    return files_.write_file(name, testing::simple_pdf(pages, width, height));
  }

  TempDir tools_;
  TempDir files_;
  // Declared after tools_ because members are built in declaration order and this one is built
  // from the tools_ directory.
  ScopedPath path_{tools_.path()};
  EngineState state_;
};

TEST_F(EngineStateTest, RenderWithoutDocumentSaysSo) {
  RenderOutcome outcome = handle_render(state_, 5, 1.0f);
  EXPECT_FALSE(outcome.reply.ok);
  EXPECT_EQ(outcome.reply.page, 5u);
  EXPECT_EQ(outcome.reply.error, "no document opened");
  EXPECT_FALSE(outcome.pixels);
  EXPECT_TRUE(std::holds_alternative<NoDocument>(state_));
}

TEST_F(EngineStateTest, ToolWithPagesServesTheDocument) {
  install_tool("Pages: 3\n");
  OpenReply reply = handle_open(state_, "doc.pdf");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.engine, "MuPDF");
  // The tool reports only a page count, so every page gets the fixed size 595 × 842.
  EXPECT_EQ(reply.sizes, std::vector<PageSize>(3, PageSize{595.0f, 842.0f}));
  const auto* tool = std::get_if<ExternalTool>(&state_);
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->page_count, 3u);
  EXPECT_EQ(tool->tool_path, tools_.file("mutool"));
  EXPECT_EQ(tool->document_path, "doc.pdf");

  // Renders go to the tool's document: its range text, not the built-in engine's.
  RenderOutcome outcome = handle_render(state_, 3, 1.0f);
  // The tool state's range message differs from the built-in engine's "page 3 out of range", which
  // is checked further down.
  EXPECT_EQ(outcome.reply.error, "page 3 >= 3");
  EXPECT_EQ(outcome.reply.page, 3u);
  EXPECT_FALSE(outcome.pixels);
}

TEST_F(EngineStateTest, ToolWithoutUsableCountFallsBackSilently) {
  const struct {
    const char* what;
    std::string output;
    int status;
  } cases[] = {
      {"non-zero exit", "Pages: 2\n", 1},
      {"zero pages", "Pages: 0\n", 0},
      {"no count", "Title: x\n", 0},
  };
  // One file serves every row. Each row writes a new tool and starts from an empty state, so no
  // row sees the previous row's document.
  std::string pdf = write_pdf("a.pdf", 2, 612, 792);
  for (const auto& c : cases) {
    install_tool(c.output, c.status);
    EngineState state;
    OpenReply reply = handle_open(state, pdf);
    EXPECT_TRUE(reply.ok) << c.what;
    EXPECT_EQ(reply.engine, "PDF Worker (MuPDF)") << c.what;
    EXPECT_EQ(reply.sizes, std::vector<PageSize>(2, PageSize{612.0f, 792.0f})) << c.what;
    EXPECT_FALSE(reply.error) << c.what;
    EXPECT_TRUE(std::holds_alternative<BuiltIn>(state)) << c.what;
  }
}

TEST_F(EngineStateTest, FailedOpenKeepsThePreviousDocument) {
  std::string first = write_pdf("first.pdf", 3, 100, 100);
  ASSERT_TRUE(handle_open(state_, first).ok);

  OpenReply failed = handle_open(state_, files_.file("missing.pdf"));
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.engine, "none");
  EXPECT_TRUE(failed.sizes.empty());
  // After the fixed prefix, the open error carries the operating system's text for the missing
  // file.
  EXPECT_EQ(failed.error, "读取 PDF 失败：No such file or directory (os error 2)");

  RenderOutcome outcome = handle_render(state_, 2, 0.7f);
  ASSERT_TRUE(outcome.reply.ok) << *outcome.reply.error;
  // The 100-point pages of the first document at scale 0.7 give 70 pixels a side, at 4 bytes per
  // pixel.
  EXPECT_EQ(outcome.reply.width, 70u);
  EXPECT_EQ(outcome.reply.height, 70u);
  EXPECT_EQ(outcome.reply.byte_len, 70u * 70u * 4u);
  ASSERT_TRUE(outcome.pixels);
  EXPECT_EQ(outcome.pixels->byte_len(), outcome.reply.byte_len);

  EXPECT_EQ(handle_render(state_, 3, 1.0f).reply.error, "page 3 out of range");
}

TEST_F(EngineStateTest, ScaleIsClampedBeforeRendering) {
  ASSERT_TRUE(handle_open(state_, write_pdf("a4.pdf", 1, 595.2756, 841.8898)).ok);
  const struct {
    float scale;
    std::uint32_t width, height;
  } cases[] = {
      {10.0f, 2381, 3367}, {0.1f, 238, 336}, {std::numeric_limits<float>::infinity(), 2381, 3367}};
  // 10 and infinity are clamped to 4, and 0.1 to 0.4, so these sizes match the A4 rows of
  // PixelSizeForScale.
  for (const auto& c : cases) {
    RenderReply reply = handle_render(state_, 0, c.scale).reply;
    EXPECT_EQ(reply.width, c.width) << c.scale;
    EXPECT_EQ(reply.height, c.height) << c.scale;
  }
}

TEST_F(EngineStateTest, AnOpenReplacesTheOtherEnginesDocument) {
  install_tool("Pages: 4\n");
  ASSERT_EQ(handle_open(state_, "by-tool.pdf").engine, "MuPDF");

  // The tool is gone at the next open: the built-in engine takes over.
  ASSERT_EQ(unlink(tools_.file("mutool").c_str()), 0);
  OpenReply reply = handle_open(state_, write_pdf("b.pdf", 1, 200, 300));
  EXPECT_EQ(reply.engine, "PDF Worker (MuPDF)");
  EXPECT_TRUE(std::holds_alternative<BuiltIn>(state_));

  install_tool("Pages: 4\n");
  EXPECT_EQ(handle_open(state_, "by-tool.pdf").engine, "MuPDF");
  EXPECT_TRUE(std::holds_alternative<ExternalTool>(state_));
}

}  // namespace
}  // namespace pdfworker
