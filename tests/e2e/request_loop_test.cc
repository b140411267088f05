// The worker driven through its pipes as a host drives it: framing, blank lines, ends of input.
#include <gtest/gtest.h>

#include <string>

#include "support/worker_process.h"

namespace pdfworker {
namespace {

using testing::WorkerProcess;

// Any request that cannot be parsed gets a reply in the shape of an open reply, whatever command
// was meant; only the description after this prefix differs.
constexpr const char* kInvalidRequestPrefix =
    R"({"ok":false,"pages":0,"engine":"none","sizes":[],"error":"invalid request: )";
// Render of page 7 with no document open: later cases append it as a probe showing that the worker
// still reads and answers after the lines before it.
constexpr const char* kNoDocumentPage7 =
    R"({"ok":false,"page":7,"width":0,"height":0,"byte_len":0,"error":"no document opened"})";

// Writes `input`, closes the worker's input, and gives everything it wrote.
std::string transcript(const std::string& input, int* status = nullptr) {
  WorkerProcess worker;
  worker.write(input);
  worker.close_input();
  std::string output = worker.read_to_end();
  int exit_status = worker.wait();
  if (status != nullptr) *status = exit_status;
  return output;
}

// Descriptions must already be escaped for JSON, as in the "\\\"quit\\\"" case, since they are
// pasted between the prefix and the closing quote, brace and newline.
std::string invalid(const std::string& description) {
  return kInvalidRequestPrefix + description + "\"}\n";
}

struct TranscriptCase {
  const char* what;
  std::string input;
  std::string output;
};

TEST(RequestLoop, AnswersLinesInOrderAndEndsQuietly) {
  const std::string render7 = R"({"cmd":"render","page":7,"scale":1})";
  const std::string no_document = std::string(kNoDocumentPage7) + "\n";
  // Each line is parsed on its own: a request split over two lines gets two invalid replies. After
  // invalid UTF-8, the line after it gets no reply and the exit status is still 0. No-break and
  // ideographic spaces count as blank, a byte-order mark does not.
  const TranscriptCase cases[] = {
      {"empty input", "", ""},
      {"quit stops reading", "{\"cmd\":\"quit\"}\n" + render7 + "\n", ""},
      {"blank lines get no reply", "\n   \n\t\r\n\xC2\xA0\n\xE3\x80\x80\n", ""},
      {"CRLF is trimmed", render7 + "\r\n", no_document},
      {"last line without newline is served", render7, no_document},
      {"not JSON", "hello\n" + render7 + "\n",
       invalid("expected value at line 1 column 1") + no_document},
      {"byte-order mark is not white space", "\xEF\xBB\xBF{\"cmd\":\"quit\"}\n",
       invalid("expected value at line 1 column 1")},
      {"two requests on one line",
       R"({"cmd":"quit"}{"cmd":"quit"})"
       "\n",
       invalid("trailing characters at line 1 column 15")},
      {"one request over two lines", "{\"cmd\":\n\"quit\"}\n",
       invalid("EOF while parsing a value at line 1 column 7") +
           invalid("invalid type: string \\\"quit\\\", expected internally tagged enum Request at "
                   "line 1 column 6")},
      {"invalid UTF-8 ends the worker without a reply",
       render7 + "\n{\"cmd\":\"open\",\"path\":\"\xFF\"}\n" + render7 + "\n", no_document},
      {"several lines at once keep their order", render7 + "\n" + render7 + "\n",
       no_document + no_document},
  };
  // Each case runs in a new worker, so a quit or invalid UTF-8 in one case cannot affect those
  // after it.
  for (const TranscriptCase& c : cases) {
    int status = -1;
    EXPECT_EQ(transcript(c.input, &status), c.output) << c.what;
    EXPECT_EQ(status, 0) << c.what;
  }
}

TEST(RequestLoop, OverlongLineIsDroppedAndTheNextOneServed) {
  // 2 << 20 gives 2,097,152 bytes of path, twice the 1,048,576-byte limit named in the reply; the
  // whole line is dropped with one reply and reading resumes at the next line.
  std::string huge = R"({"cmd":"open","path":")" + std::string(2 << 20, 'a') + "\"}\n";
  std::string output = transcript(huge + R"({"cmd":"render","page":7,"scale":1})"
                                         "\n");
  EXPECT_EQ(output, invalid("line longer than 1048576 bytes") + kNoDocumentPage7 + "\n");
}

// A blank line gets no reply however long, so the host stays in step with its requests.
TEST(RequestLoop, OverlongBlankLineGetsNoReply) {
  // 1 << 20 spaces plus an ideographic space, tab and CR exceed the limit, yet the line is blank,
  // so it gets neither a reply nor the overlong error.
  std::string blank = std::string(1 << 20, ' ') + "\u3000\t\r\n";
  std::string output = transcript(blank + R"({"cmd":"render","page":7,"scale":1})"
                                          "\n");
  EXPECT_EQ(output, std::string(kNoDocumentPage7) + "\n");
}

// Replies after close_output go into a closed pipe; 50 renders check that the worker neither dies
// nor stops reading, and exits 0 once input ends.
TEST(RequestLoop, KeepsServingAfterTheHostClosesItsOutput) {
  WorkerProcess worker;
  worker.send(R"({"cmd":"render","page":7,"scale":1})");
  EXPECT_EQ(worker.read_line(), kNoDocumentPage7);
  worker.close_output();
  for (int i = 0; i < 50; ++i) worker.send(R"({"cmd":"render","page":1,"scale":1})");
  worker.close_input();
  EXPECT_EQ(worker.wait(), 0);
}

}  // namespace
}  // namespace pdfworker
