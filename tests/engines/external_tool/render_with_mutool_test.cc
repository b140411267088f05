/*
 * Tests render_with_mutool, which runs a mutool executable with draw arguments, decodes the PNG it
 * writes to standard output, and returns either a BGRA PixelBuffer or an error string. Most tests
 * write a shell script named mutool into a temporary directory; it records its arguments and
 * replays a chosen output, standard error and exit code. Later tests script slow writes, floods of
 * standard error and early kills, and check that no descriptor or child process is left over. The
 * last test runs the installed tool on a PDF built in memory and checks pixels of a known
 * rectangle.
 */
#include "engines/external_tool/render_with_mutool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/png_writer.h"
#include "support/temp_dir.h"

namespace pdfworker {
namespace {

using testing::encode_png;
using testing::PngColorType;
using testing::TempDir;

// The resolution is scale times 72, rounded with halves going up. So 0.4375 gives 31.5 and becomes
// 32, 0.5625 gives 40.5 and becomes 41, and 2.7 gives 194.4 and becomes 194. A negative scale
// clamps to 0 and a huge one to the largest 32-bit value.
TEST(ResolutionForScale, MultipliesInFloatAndRoundsHalvesUp) {
  const struct {
    float scale;
    std::uint32_t dpi;
  } cases[] = {
      {0.4f, 29},  {0.4375f, 32}, {0.5f, 36}, {0.5625f, 41},        {1.0f, 72}, {1.5f, 108},
      {2.7f, 194}, {4.0f, 288},   {-1.0f, 0}, {1e30f, 4294967295u},  // saturating, never undefined
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolution_for_scale(c.scale), c.dpi) << "scale " << c.scale;
  }
}

// A stand-in for the tool: records its arguments, writes chosen bytes to its standard output
// and standard error, and exits with a chosen code.
class FakeTool {
 public:
  // Writes the chosen output and error bytes to files. It then writes a script that saves each
  // argument followed by a NUL byte, so arguments holding spaces, or nothing at all, come back
  // intact. The script copies the two files to its streams and exits with the code. The directory
  // lives only as long as the object, so path() stops naming a file once the object is destroyed.
  FakeTool(std::string_view standard_output, std::string_view standard_error, int exit_code) {
    dir_.write_file("stdout.bin", standard_output);
    dir_.write_file("stderr.bin", standard_error);
    const std::string quoted_dir = "'" + dir_.path() + "'";
    path_ = dir_.write_executable("mutool",
                                  "#!/bin/sh\n"
                                  "printf '%s\\0' \"$@\" > " +
                                      quoted_dir +
                                      "/arguments\n"
                                      "cat " +
                                      quoted_dir +
                                      "/stdout.bin\n"
                                      "cat " +
                                      quoted_dir +
                                      "/stderr.bin >&2\n"
                                      "exit " +
                                      std::to_string(exit_code) + "\n");
  }

  const std::string& path() const { return path_; }

  // The arguments of the last run, in order.
  std::vector<std::string> arguments() const {
    // Each argument was written with a trailing NUL, so splitting at each NUL gives them back; an
    // empty argument is a lone NUL and becomes an empty string.
    const std::string recorded = testing::read_file(dir_.file("arguments"));
    std::vector<std::string> split;
    std::size_t start = 0;
    for (std::size_t end; (end = recorded.find('\0', start)) != std::string::npos;
         start = end + 1) {
      split.push_back(recorded.substr(start, end - start));
    }
    return split;
  }

 private:
  TempDir dir_;
  std::string path_;
};

// A valid 3 x 2 RGB image whose channel values all differ, so any swapped or lost byte in the BGRA
// result shows.
std::string rgb_png_3x2() {
  return encode_png({.width = 3,
                     .height = 2,
                     .color_type = PngColorType::kRgb,
                     .samples = {10, 20, 30, 40, 50, 60, 70, 80, 90,  //
                                 100, 110, 120, 130, 140, 150, 160, 170, 180}});
}

// The page index is zero-based, but mutool is given page + 1, so page 9 becomes "10". The scale
// becomes the -r value, with 0.4375 giving 32. A document path with spaces, or an empty one,
// reaches the tool as a single argument.
TEST(RenderWithMutool, PassesTheDrawArguments) {
  const struct {
    float scale;
    std::uint64_t page;
    std::string document;
    std::vector<std::string> expected;
  } cases[] = {
      {1.0f,
       0,
       "/docs/a.pdf",
       {"draw", "-q", "-F", "png", "-r", "72", "-o", "-", "/docs/a.pdf", "1"}},
      {0.4375f,
       4,
       "/my docs/two words.pdf",
       {"draw", "-q", "-F", "png", "-r", "32", "-o", "-", "/my docs/two words.pdf", "5"}},
      {4.0f, 9, "", {"draw", "-q", "-F", "png", "-r", "288", "-o", "-", "", "10"}},
  };
  // One tool serves every case, since arguments() reads only the most recent run.
  FakeTool tool(rgb_png_3x2(), "", 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    auto result = render_with_mutool(tool.path(), c.document, c.page, c.scale);
    EXPECT_TRUE(std::holds_alternative<PixelBuffer>(result));
    EXPECT_EQ(tool.arguments(), c.expected);
  }
}

// Gives the error text, or a marker text on success, so a mismatch prints something readable.
std::string render_failure(const std::string& tool_path) {
  auto result = render_with_mutool(tool_path, "/docs/a.pdf", 0, 1.0f);
  if (std::holds_alternative<PixelBuffer>(result)) return "(rendered without failure)";
  return std::get<std::string>(result);
}

TEST(RenderWithMutool, ReportsToolAndImageFailures) {
  // The header claims 20000 x 20000 pixels of 16-bit RGBA, at 8 bytes each about 3.2 GB, while
  // carrying only two bytes of data. The expected error shows the decoder refuses it on the
  // header's claim, not on the missing data.
  const std::string huge_header =
      testing::png_signature() +
      testing::png_chunk("IHDR",
                         testing::png_ihdr_data(20000, 20000, 16, PngColorType::kRgba, false)) +
      testing::png_chunk("IDAT", "xx") + testing::png_chunk("IEND", "");
  // A nonzero exit wins over any image: the error is "mutool failed: " plus standard error as
  // written, even when standard output holds a valid PNG. Standard output is decoded only on exit
  // 0, and decoding failures are prefixed "png decode failed: ". An invalid UTF-8 byte on standard
  // error is replaced rather than kept.
  const struct {
    const char* name;
    std::string standard_output;
    std::string standard_error;
    int exit_code;
    std::string expected;
  } cases[] = {
      {"exit 1 with a line, image ignored", rgb_png_3x2(), "error: cannot open document\n", 1,
       "mutool failed: error: cannot open document\n"},
      {"exit 3 with nothing on stderr", "", "", 3, "mutool failed: "},
      {"stderr not UTF-8", "", "bad \xFF byte", 2, "mutool failed: bad \xEF\xBF\xBD byte"},
      {"exit 0 with no output", "", "", 0, "png decode failed: unexpected end of file"},
      {"exit 0 with text", "warning: something odd\n", "", 0,
       "png decode failed: Format error decoding Png: Invalid PNG signature."},
      {"exit 0 with an image over the limit", huge_header, "", 0,
       "png decode failed: Memory limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTool tool(c.standard_output, c.standard_error, c.exit_code);
    EXPECT_EQ(render_failure(tool.path()), c.expected);
  }
}

TEST(RenderWithMutool, ReportsAToolThatCannotStart) {
  // The tool's directory is removed when the inner block ends, so the kept path names nothing and
  // starting it fails with ENOENT.
  std::string gone;
  {
    FakeTool tool("", "", 0);
    gone = tool.path();
  }
  EXPECT_EQ(render_failure(gone), "mutool exec failed: No such file or directory (os error 2)");
}

// PNG channels arrive as R, G, B, and the buffer holds B, G, R, A. RGB input gets alpha 255 added,
// and RGBA colour is not scaled by alpha, so 200, 100, 50 at alpha 128 becomes 50, 100, 200, 128.
// Warnings on standard error do not fail a run that exits with 0.
TEST(RenderWithMutool, GivesTheImageAsBgraWithStraightAlpha) {
  const struct {
    const char* name;
    std::string png;
    std::string standard_error;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint8_t> bgra;
  } cases[] = {
      {"RGB 3 x 2 with warnings on stderr",
       rgb_png_3x2(),
       "warning: font substituted\n",
       3,
       2,
       {30,  20,  10,  255, 60,  50,  40,  255, 90,  80,  70,  255,  //
        120, 110, 100, 255, 150, 140, 130, 255, 180, 170, 160, 255}},
      {"RGBA with half alpha",
       encode_png({.width = 1,
                   .height = 1,
                   .color_type = PngColorType::kRgba,
                   .samples = {200, 100, 50, 128}}),
       "",
       1,
       1,
       {50, 100, 200, 128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTool tool(c.png, c.standard_error, 0);
    auto result = render_with_mutool(tool.path(), "/docs/a.pdf", 0, 1.0f);
    ASSERT_TRUE(std::holds_alternative<PixelBuffer>(result)) << std::get<std::string>(result);
    const PixelBuffer& pixels = std::get<PixelBuffer>(result);
    EXPECT_EQ(pixels.width(), c.width);
    EXPECT_EQ(pixels.height(), c.height);
    ASSERT_EQ(pixels.byte_len(), c.bgra.size());
    EXPECT_EQ(std::vector<std::uint8_t>(pixels.data(), pixels.data() + pixels.byte_len()), c.bgra);
  }
}

// A stand-in for the tool run by a script body, with `dir` holding its fixture files.
std::string scripted_tool(const TempDir& dir, const std::string& body) {
  // The script changes into the directory first, so its body can name fixture files without their
  // full paths.
  return dir.write_executable("mutool", "#!/bin/sh\ncd '" + dir.path() + "'\n" + body + "\n");
}

// Counts entries of /proc/self/fd. The iterator holds a descriptor of its own while counting, but
// it does so on every call, so two counts are equal when nothing else changed.
std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

TEST(RenderWithMutool, DecodesAnImageWrittenSlowlyBetweenFloodsOfWarnings) {
  // The image arrives in pieces with pauses, and over 1 MiB of warnings goes to standard error
  // while the decoder waits for the next piece.
  TempDir dir;
  const std::string png = rgb_png_3x2();
  // Pieces of size/4 + 1 bytes cut the image into at most four parts. Each part is followed by
  // 300000 bytes on standard error and a pause, so four floods make 1.2 MB, far more than a pipe
  // holds. The render must therefore keep reading standard error while it waits on standard
  // output.
  const std::size_t piece = png.size() / 4 + 1;
  std::string body;
  for (std::size_t offset = 0, i = 0; offset < png.size(); offset += piece, ++i) {
    const std::string name = "piece" + std::to_string(i);
    dir.write_file(name, png.substr(offset, piece));
    body += "cat " + name + "\nhead -c 300000 /dev/zero | tr '\\0' w >&2\nsleep 0.05\n";
  }
  auto result = render_with_mutool(scripted_tool(dir, body), "/docs/a.pdf", 0, 1.0f);
  ASSERT_TRUE(std::holds_alternative<PixelBuffer>(result)) << std::get<std::string>(result);
  const PixelBuffer& pixels = std::get<PixelBuffer>(result);
  const std::vector<std::uint8_t> bgra = {30,  20,  10,  255, 60,  50,  40,  255,
                                          90,  80,  70,  255, 120, 110, 100, 255,
                                          150, 140, 130, 255, 180, 170, 160, 255};
  ASSERT_EQ(pixels.width(), 3u);
  ASSERT_EQ(pixels.height(), 2u);
  EXPECT_EQ(std::vector<std::uint8_t>(pixels.data(), pixels.data() + pixels.byte_len()), bgra);
}

TEST(RenderWithMutool, OutcomeWaitsForTheEndOfTheTool) {
  // The decoder stops early on each of these; the rest of the output must still be read (else
  // the tool blocks on a full pipe and the render never ends), and the exit code still decides.
  const std::string png = rgb_png_3x2();
  // 8388608 bytes is 8 MiB of x characters, written after the decoder has already stopped.
  const std::string eight_mib = "head -c 8388608 /dev/zero | tr '\\0' x\n";
  // Garbage with exit 0 still ends in a decode error, but with exit 1 the later failure text wins.
  // Trailing bytes after a complete image do not spoil it. A shell that kills itself with SIGKILL
  // has no exit code, and that is reported as a tool failure with its empty standard error.
  const struct {
    const char* name;
    std::string body;
    std::string expected;  // empty: the 3 x 2 image renders
  } cases[] = {
      {"garbage, then megabytes more, exit 0", "printf garbage\n" + eight_mib,
       "png decode failed: Format error decoding Png: Invalid PNG signature."},
      {"garbage, then megabytes more, exit 1",
       "printf garbage\n" + eight_mib + "printf 'late failure\\n' >&2\nexit 1",
       "mutool failed: late failure\n"},
      {"an image, then megabytes after its end, exit 0", "cat image.png\n" + eight_mib, ""},
      {"an image, then an error and exit 1", "cat image.png\nprintf 'oops' >&2\nexit 1",
       "mutool failed: oops"},
      {"an image cut short, exit 0", "head -c " + std::to_string(png.size() - 20) + " image.png",
       "png decode failed: unexpected end of file"},
      {"an image cut short, the tool killed", "head -c 30 image.png\nkill -KILL $$",
       "mutool failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write_file("image.png", png);
    const std::string tool = scripted_tool(dir, c.body);
    // Counted just before the render, so descriptors held by the test itself cancel out.
    const std::size_t descriptors = open_descriptor_count();
    auto result = render_with_mutool(tool, "/docs/a.pdf", 0, 1.0f);
    EXPECT_EQ(open_descriptor_count(), descriptors) << "a descriptor was left open";
    int status = 0;
    // With WNOHANG, waitpid on -1 returns -1 when there is no child left to wait for, so the
    // render must have reaped the tool.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a child was left behind";
    if (c.expected.empty()) {
      ASSERT_TRUE(std::holds_alternative<PixelBuffer>(result)) << std::get<std::string>(result);
      // 24 bytes is 3 x 2 pixels at 4 bytes each.
      EXPECT_EQ(std::get<PixelBuffer>(result).byte_len(), 24u);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(result));
      EXPECT_EQ(std::get<std::string>(result), c.expected);
    }
  }
}

// A one-page PDF of 200 x 100 points with a black rectangle from (50, 25) to (150, 75).
std::string rectangle_pdf() {
  // Sets black as the fill colour, then fills a rectangle at x 50, y 25 that is 100 wide and 50
  // high.
  const std::string content = "0 0 0 rg 50 25 100 50 re f\n";
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  // Each object's byte offset is taken before the object is appended, because the xref table must
  // point at where "N 0 obj" starts; objects are numbered from 1.
  for (std::size_t i = 0; i < std::size(objects); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // Entry 0 is the free head, with generation 65535. Each entry is a 10-digit zero-padded offset
  // and a 5-digit generation ending in " \n", so every entry is 20 bytes. The count is objects + 1
  // = 5.
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    const std::string digits = std::to_string(offset);
    pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
  }
  // startxref gives the offset of the "xref" keyword, which was recorded before the table was
  // written.
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

TEST(RenderWithMutool, RendersWithTheRealTool) {
  const std::string tool = "/usr/bin/mutool";
  // The test is skipped, not failed, when no executable mutool is at that path.
  if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << tool << " is not installed (mupdf-tools)";
  TempDir dir;
  const std::string document = dir.write_file("rectangle page.pdf", rectangle_pdf());

  auto result = render_with_mutool(tool, document, 0, 1.0f);
  ASSERT_TRUE(std::holds_alternative<PixelBuffer>(result)) << std::get<std::string>(result);
  const PixelBuffer& pixels = std::get<PixelBuffer>(result);
  // At scale 1.0 the resolution is 72 dpi, one pixel per point, so the 200 x 100 point page
  // becomes 200 x 100 pixels.
  ASSERT_EQ(pixels.width(), 200u);
  ASSERT_EQ(pixels.height(), 100u);
  auto pixel_at = [&](std::size_t x, std::size_t y) {
    // Rows run top to bottom at 4 bytes per pixel, with each row exactly width pixels long.
    const std::uint8_t* p = pixels.data() + (y * pixels.width() + x) * 4;
    return std::vector<std::uint8_t>(p, p + 4);
  };
  const std::vector<std::uint8_t> black = {0, 0, 0, 255};
  const std::vector<std::uint8_t> white = {255, 255, 255, 255};
  // PDF y grows upwards: the rectangle covers rows 25 to 74 from the top.
  EXPECT_EQ(pixel_at(100, 50), black);
  // Points one pixel inside the rectangle's corners must be black; the four white checks lie
  // outside it, one on each side.
  EXPECT_EQ(pixel_at(51, 26), black);
  EXPECT_EQ(pixel_at(148, 73), black);
  EXPECT_EQ(pixel_at(10, 10), white);
  EXPECT_EQ(pixel_at(100, 10), white);
  EXPECT_EQ(pixel_at(100, 90), white);
  EXPECT_EQ(pixel_at(190, 50), white);
}

}  // namespace
}  // namespace pdfworker
