// The worker serving documents with its built-in engine (no tool on PATH), through its pipes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/pdf_writer.h"
#include "support/temp_dir.h"
#include "support/worker_process.h"

namespace pdfworker {
namespace {

using testing::TempDir;
using testing::WorkerProcess;

// The replies hold "(MuPDF)", so the raw strings below use the delimiter "j".
std::string open_request(const std::string& path) {
  return R"j({"cmd":"open","path":")j" + path + R"j("})j";
}

class BuiltInEngineE2e : public ::testing::Test {
 protected:
  TempDir empty_path_;  // PATH points here: no tool can be found
  TempDir files_;
  WorkerProcess worker_{empty_path_.path()};
};

TEST_F(BuiltInEngineE2e, OpensRendersAndKeepsTheDocumentAfterAFailedOpen) {
  worker_.send(open_request(files_.write_file("two pages.pdf", testing::simple_pdf(2, 100, 50))));
  EXPECT_EQ(worker_.read_line(), R"j({"ok":true,"pages":2,"engine":"PDF Worker (MuPDF)",)j"
                                 R"j("sizes":[[100.0,50.0],[100.0,50.0]],"error":null})j");

  // 100 x 50 points at 2.0: 200 x 100 pixels, all opaque white.
  worker_.send(R"j({"cmd":"render","page":1,"scale":2})j");
  EXPECT_EQ(worker_.read_line(),
            R"j({"ok":true,"page":1,"width":200,"height":100,"byte_len":80000,"error":null})j");
  EXPECT_EQ(worker_.read_bytes(80000), std::string(80000, '\xff'));

  worker_.send(open_request(files_.file("missing.pdf")));
  EXPECT_EQ(worker_.read_line(),
            R"j({"ok":false,"pages":0,"engine":"none","sizes":[],)j"
            R"j("error":"读取 PDF 失败：No such file or directory (os error 2)"})j");
  worker_.send(open_request(files_.write_file("text.pdf", "not a pdf")));
  EXPECT_EQ(
      worker_.read_line(),
      R"j({"ok":false,"pages":0,"engine":"none","sizes":[],"error":"PDF 解析失败：Invalid"})j");

  // The first document still answers; a small render is followed directly by the next reply.
  worker_.send(R"j({"cmd":"render","page":0,"scale":0.04})j");
  worker_.send(R"j({"cmd":"render","page":2,"scale":1})j");
  EXPECT_EQ(worker_.read_line(),
            R"j({"ok":true,"page":0,"width":40,"height":20,"byte_len":3200,"error":null})j");
  EXPECT_EQ(worker_.read_bytes(3200).size(), 3200u);
  EXPECT_EQ(worker_.read_line(), R"j({"ok":false,"page":2,"width":0,"height":0,"byte_len":0,)j"
                                 R"j("error":"page 2 out of range"})j");

  worker_.close_input();
  EXPECT_EQ(worker_.read_to_end(), "");
  EXPECT_EQ(worker_.wait(), 0);
}

TEST_F(BuiltInEngineE2e, EmptyRenderingIsTheReplyLineAlone) {
  // 1 x 300 points at 0.5: zero columns, so no pixel bytes.
  worker_.send(open_request(files_.write_file("thin.pdf", testing::simple_pdf(1, 1, 300))));
  EXPECT_EQ(worker_.read_line(), R"j({"ok":true,"pages":1,"engine":"PDF Worker (MuPDF)",)j"
                                 R"j("sizes":[[1.0,300.0]],"error":null})j");
  worker_.send(R"j({"cmd":"render","page":0,"scale":0.5})j");
  worker_.send(R"j({"cmd":"quit"})j");
  EXPECT_EQ(worker_.read_to_end(),
            R"j({"ok":true,"page":0,"width":0,"height":150,"byte_len":0,"error":null})j"
            "\n");
  EXPECT_EQ(worker_.wait(), 0);
}

TEST(RealToolE2e, RendersThroughDebiansMutool) {
  const char* tool = "/usr/bin/mutool";
  if (access(tool, X_OK) != 0) GTEST_SKIP() << "mutool is not installed (package mupdf-tools)";
  TempDir tool_dir;
  ASSERT_EQ(symlink(tool, tool_dir.file("mutool").c_str()), 0);
  TempDir files;

  WorkerProcess worker(tool_dir.path());
  worker.send(open_request(files.write_file("three.pdf", testing::simple_pdf(3, 200, 100))));
  EXPECT_EQ(worker.read_line(),
            R"j({"ok":true,"pages":3,"engine":"MuPDF",)j"
            R"j("sizes":[[595.0,842.0],[595.0,842.0],[595.0,842.0]],"error":null})j");
  // At 72 dpi the tool draws one pixel per point.
  worker.send(R"j({"cmd":"render","page":0,"scale":1.0})j");
  EXPECT_EQ(worker.read_line(),
            R"j({"ok":true,"page":0,"width":200,"height":100,"byte_len":80000,"error":null})j");
  EXPECT_EQ(worker.read_bytes(80000), std::string(80000, '\xff'));
  worker.close_input();
  EXPECT_EQ(worker.wait(), 0);
}

}  // namespace
}  // namespace pdfworker
