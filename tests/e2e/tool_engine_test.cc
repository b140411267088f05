// The worker with a tool named "mutool" on its PATH: opens and renders go through the tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/png_writer.h"
#include "support/temp_dir.h"
#include "support/worker_process.h"

namespace pdfworker {
namespace {

using testing::PngColorType;
using testing::PngImageSpec;
using testing::TempDir;
using testing::WorkerProcess;

// A fake tool: "info" prints `info_output`; "draw" writes page.png from its own folder and
// records its arguments in draw.args.
std::string fake_tool_script(const TempDir& dir, const std::string& info_output) {
  // The shell script prints `info_output` between single quotes when its first argument is "info".
  // For any other first argument it writes each argument on its own line into draw.args, then
  // execs cat so that page.png becomes its standard output and cat's exit status becomes the
  // tool's.
  return "#!/bin/sh\n"
         "if [ \"$1\" = info ]; then printf '%s' '" +
         info_output +
         "'; exit 0; fi\n"
         "printf '%s\\n' \"$@\" > '" +
         dir.file("draw.args") +
         "'\n"
         "exec /bin/cat '" +
         dir.file("page.png") + "'\n";
}

// A 3 x 2 RGB image whose pixels are all distinct.
std::string three_by_two_png() {
  PngImageSpec spec;
  spec.width = 3;
  spec.height = 2;
  spec.color_type = PngColorType::kRgb;
  // There are 18 samples because 3 x 2 pixels have 3 channels each. Pixel k (0 to 5) gets red 30k,
  // green 30k+10 and blue 30k+20, so the last pixel is 150, 160, 170.
  for (std::uint16_t i = 0; i < 18; ++i) spec.samples.push_back(static_cast<std::uint16_t>(i * 10));
  return testing::encode_png(spec);
}

TEST(ToolEngine, OpensWithTheToolsCountAndRendersItsPng) {
  TempDir tool_dir;
  // The tool's info output gives 2 pages, which the open reply reports, while each page size in
  // the reply is 595 x 842.
  tool_dir.write_executable("mutool", fake_tool_script(tool_dir, "Document: x\nPages: 2\n"));
  tool_dir.write_file("page.png", three_by_two_png());

  WorkerProcess worker(tool_dir.path());
  worker.send(R"({"cmd":"open","path":"any file.pdf"})");
  EXPECT_EQ(
      worker.read_line(),
      R"({"ok":true,"pages":2,"engine":"MuPDF","sizes":[[595.0,842.0],[595.0,842.0]],"error":null})");

  // The recorded arguments show scale 1.5 passed as -r 108, which is 72 x 1.5. The zero-based page
  // 1 reaches the tool as 2. byte_len 24 is 3 x 2 pixels at 4 bytes each.
  worker.send(R"({"cmd":"render","page":1,"scale":1.5})");
  EXPECT_EQ(worker.read_line(),
            R"({"ok":true,"page":1,"width":3,"height":2,"byte_len":24,"error":null})");
  std::string pixels = worker.read_bytes(24);
  ASSERT_EQ(pixels.size(), 24u);
  // First pixel: red 0, green 10, blue 20 -> 20, 10, 0, 255; last: 150, 160, 170.
  EXPECT_EQ(pixels.substr(0, 4), std::string("\x14\x0a\x00\xff", 4));
  // The last pixel starts at byte 20, which is 5 pixels x 4 bytes.
  EXPECT_EQ(pixels.substr(20, 4), std::string("\xaa\xa0\x96\xff", 4));
  EXPECT_EQ(testing::read_file(tool_dir.file("draw.args")),
            "draw\n-q\n-F\npng\n-r\n108\n-o\n-\nany file.pdf\n2\n");

  // Page indices are zero-based, so index 2 of a 2-page document is refused with zero sizes.
  worker.send(R"({"cmd":"render","page":2,"scale":1})");
  EXPECT_EQ(worker.read_line(),
            R"({"ok":false,"page":2,"width":0,"height":0,"byte_len":0,"error":"page 2 >= 2"})");

  // The tool goes away: renders fail, the document stays open, and work again once it is back.
  std::string script = testing::read_file(tool_dir.file("mutool"));
  // The script text is kept in `script` before the file is removed, so it can be written back
  // unchanged.
  ASSERT_EQ(unlink(tool_dir.file("mutool").c_str()), 0);
  worker.send(R"({"cmd":"render","page":0,"scale":1})");
  EXPECT_EQ(worker.read_line(),
            R"({"ok":false,"page":0,"width":0,"height":0,"byte_len":0,)"
            R"j("error":"mutool exec failed: No such file or directory (os error 2)"})j");
  tool_dir.write_executable("mutool", script);
  // The reply still gives 3 x 2, because the PNG the tool returns decides the size. The tool is
  // asked for resolution 29 here, and page 0 is passed as 1.
  worker.send(R"({"cmd":"render","page":0,"scale":0.1})");
  EXPECT_EQ(worker.read_line(),
            R"({"ok":true,"page":0,"width":3,"height":2,"byte_len":24,"error":null})");
  EXPECT_EQ(worker.read_bytes(24).size(), 24u);
  EXPECT_EQ(testing::read_file(tool_dir.file("draw.args")),
            "draw\n-q\n-F\npng\n-r\n29\n-o\n-\nany file.pdf\n1\n");

  // Closing the worker's input lets it end, and it must exit with status 0.
  worker.close_input();
  EXPECT_EQ(worker.wait(), 0);
}

struct ToolFailureCase {
  const char* what;
  std::string draw_script;  // body after the "info" line
  std::string error;
};

// Text the tool writes to stderr follows "mutool failed: " with its trailing newline kept, and the
// byte 0xFF becomes U+FFFD. Output that is empty or not a PNG fails in the decoder instead.
TEST(ToolEngine, RenderFailuresCarryTheirTexts) {
  const ToolFailureCase cases[] = {
      {"non-zero exit with a stderr line", "echo 'cannot draw: bad page' >&2; exit 1\n",
       R"(mutool failed: cannot draw: bad page\n)"},
      {"non-zero exit, nothing on stderr", "exit 3\n", "mutool failed: "},
      {"invalid UTF-8 on stderr", "printf 'bad \\377 byte' >&2; exit 1\n",
       "mutool failed: bad \xEF\xBF\xBD byte"},
      {"empty output", "exit 0\n", "png decode failed: unexpected end of file"},
      {"text instead of an image", "echo 'this is no image'; exit 0\n",
       "png decode failed: Format error decoding Png: Invalid PNG signature."},
  };
  // Each case gets its own folder and worker, so no state carries over between cases.
  for (const ToolFailureCase& c : cases) {
    TempDir tool_dir;
    tool_dir.write_executable(
        "mutool",
        "#!/bin/sh\nif [ \"$1\" = info ]; then echo 'Pages: 1'; exit 0; fi\n" + c.draw_script);
    WorkerProcess worker(tool_dir.path());
    worker.send(R"({"cmd":"open","path":"doc.pdf"})");
    // The open succeeds in every case, because only the draw branch of the script fails.
    EXPECT_EQ(worker.read_line(),
              R"({"ok":true,"pages":1,"engine":"MuPDF","sizes":[[595.0,842.0]],"error":null})")
        << c.what;
    worker.send(R"({"cmd":"render","page":0,"scale":1})");
    EXPECT_EQ(
        worker.read_line(),
        R"({"ok":false,"page":0,"width":0,"height":0,"byte_len":0,"error":")" + c.error + "\"}")
        << c.what;
  }
}

}  // namespace
}  // namespace pdfworker
