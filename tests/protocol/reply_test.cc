/*
 * Checks the exact JSON lines written for open and render replies by running each writer through a
 * real OutputWriter onto a file and reading the bytes back. Tables fix field order, number forms,
 * null for non-finite sizes and absent errors, and string escaping. Further cases cover every
 * control character, long runs across the writer's buffer and a many-page reply. A fixture whose
 * pipe has no reader makes writes fail, showing that a failed reply leaves only a prefix of itself
 * in the writer, never repeated bytes.
 */
#include "protocol/reply.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/fd_streams.h"
#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace pdfworker {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// What a writer function puts on a file descriptor, through a real OutputWriter.
template <typename WriteFn>
std::string bytes_written(WriteFn write_fn) {
  testing::TempDir dir;
  const std::string path = dir.file("reply");
  {
    // The scope closes the descriptor after the flush, so the file is complete before read_file.
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    EXPECT_TRUE(fd.is_open());
    OutputWriter out(fd.get());
    EXPECT_TRUE(write_fn(out));
    EXPECT_TRUE(out.flush());
  }
  return testing::read_file(path);
}

OpenReply open_reply(std::string engine, std::vector<PageSize> sizes) {
  OpenReply reply;
  reply.ok = true;
  reply.engine = std::move(engine);
  reply.sizes = std::move(sizes);
  return reply;
}

struct OpenCase {
  const char* what;
  OpenReply reply;
  std::string line;
};

TEST(WriteOpenReply, ExactLines) {
  // pages is the count of sizes. Floats take their shortest text, so 595 prints as 595.0, and
  // infinities and NaN become null while their pair keeps both slots. A failed open writes ok
  // false, 0 pages, engine "none" and an empty size list. Only quote, backslash and bytes below
  // 0x20 are escaped; 0x7f and multibyte UTF-8 pass through as raw bytes.
  const OpenCase cases[] = {
      {"external tool, two pages", open_reply("MuPDF", {{595, 842}, {595, 842}}),
       R"({"ok":true,"pages":2,"engine":"MuPDF","sizes":[[595.0,842.0],[595.0,842.0]],"error":null})"},
      {"built-in default A4 page", open_reply("Built-in", {{595.2756f, 841.8898f}}),
       R"({"ok":true,"pages":1,"engine":"Built-in","sizes":[[595.2756,841.8898]],"error":null})"},
      {"zero pages", open_reply("MuPDF", {}),
       R"({"ok":true,"pages":0,"engine":"MuPDF","sizes":[],"error":null})"},
      {"non-finite sizes keep their pair", open_reply("X", {{kInf, 1}, {2, kNaN}, {-kInf, -0.0f}}),
       R"({"ok":true,"pages":3,"engine":"X","sizes":[[null,1.0],[2.0,null],[null,-0.0]],"error":null})"},
      {"float forms", open_reply("X", {{0.4f, 1e13f}, {1.5e-7f, 2097152.25f}}),
       R"({"ok":true,"pages":2,"engine":"X","sizes":[[0.4,1e+13],[1.5e-7,2097152.2]],"error":null})"},
      {"failed open", OpenReply::failure("PDF 解析失败：Invalid"),
       "{\"ok\":false,\"pages\":0,\"engine\":\"none\",\"sizes\":[],\"error\":\"PDF "
       "解析失败：Invalid\"}"},
      {"empty error text is not null", OpenReply::failure(""),
       R"({"ok":false,"pages":0,"engine":"none","sizes":[],"error":""})"},
      {"escaped error text",
       OpenReply::failure("invalid request: \"x\" at C:\\a\tb\r\n\x1b/\x7f\xE4\xB8\xAD"),
       "{\"ok\":false,\"pages\":0,\"engine\":\"none\",\"sizes\":[],\"error\":"
       "\"invalid request: \\\"x\\\" at C:\\\\a\\tb\\r\\n\\u001b/\x7f\xE4\xB8\xAD\"}"},
  };
  for (const OpenCase& c : cases) {
    EXPECT_EQ(bytes_written([&](OutputWriter& out) { return write_open_reply(out, c.reply); }),
              c.line)
        << c.what;
  }
}

RenderReply render_reply(std::uint64_t page, std::uint32_t width, std::uint32_t height,
                         std::uint64_t byte_len) {
  RenderReply reply;
  reply.ok = true;
  reply.page = page;
  reply.width = width;
  reply.height = height;
  reply.byte_len = byte_len;
  return reply;
}

struct RenderCase {
  const char* what;
  RenderReply reply;
  std::string line;
};

TEST(WriteRenderReply, ExactLines) {
  constexpr auto kMax64 = std::numeric_limits<std::uint64_t>::max();
  constexpr auto kMax32 = std::numeric_limits<std::uint32_t>::max();
  // Numbers are written in full up to their type's maximum, and the error text is copied whole
  // with its control characters escaped.
  const RenderCase cases[] = {
      {"no document, page 7", RenderReply::failure(7, "no document opened"),
       R"({"ok":false,"page":7,"width":0,"height":0,"byte_len":0,"error":"no document opened"})"},
      {"2 by 3 pixels of page 0", render_reply(0, 2, 3, 24),
       R"({"ok":true,"page":0,"width":2,"height":3,"byte_len":24,"error":null})"},
      {"largest numbers", render_reply(kMax64, kMax32, kMax32, kMax64),
       R"({"ok":true,"page":18446744073709551615,"width":4294967295,"height":4294967295,)"
       R"("byte_len":18446744073709551615,"error":null})"},
      {"tool's standard error kept whole", RenderReply::failure(3, "mutool failed: bad\r\nx\n"),
       R"({"ok":false,"page":3,"width":0,"height":0,"byte_len":0,"error":"mutool failed: bad\r\nx\n"})"},
  };
  for (const RenderCase& c : cases) {
    EXPECT_EQ(bytes_written([&](OutputWriter& out) { return write_render_reply(out, c.reply); }),
              c.line)
        << c.what;
  }
}

// The JSON form of `text` as a reply writes it: the error field of a failed open.
std::string json_string_in_reply(const std::string& text) {
  const std::string line = bytes_written(
      [&](OutputWriter& out) { return write_open_reply(out, OpenReply::failure(text)); });
  // Cuts the fixed head and the closing brace off the failure line, leaving just the quoted error
  // value. A line of any other shape fails the test and yields "".
  const std::string head = R"({"ok":false,"pages":0,"engine":"none","sizes":[],"error":)";
  if (!line.starts_with(head) || !line.ends_with('}')) {
    ADD_FAILURE() << "not a failed open: " << line;
    return "";
  }
  return line.substr(head.size(), line.size() - head.size() - 1);
}

TEST(ReplyStrings, EveryControlCharacter) {
  const char* const kExpected[0x20] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f",
  };
  for (int c = 0; c < 0x20; ++c) {
    const std::string text = "a" + std::string(1, char(c)) + "b";
    EXPECT_EQ(json_string_in_reply(text), "\"a" + std::string(kExpected[c]) + "b\"")
        << "character " << c;
  }
}

TEST(ReplyStrings, NothingElseIsEscaped) {
  std::string text;
  // Every byte from 0x20 to 0xff except quote and backslash, so the value must come out exactly as
  // given, between quotes.
  for (int c = 0x20; c < 0x100; ++c) {
    if (c != '"' && c != '\\') text += char(c);
  }
  EXPECT_EQ(json_string_in_reply(text), "\"" + text + "\"");
}

// Runs longer than the writer's buffer, with escapes at their edges, come out whole and in order.
TEST(ReplyStrings, LongRunsAroundEscapes) {
  const std::string a(5000, 'a'), b(9000, 'b'), c(1023, 'c');
  // Each escaped character sits between two long runs, so escapes fall at varying offsets within
  // the writer's buffer.
  const std::string text = "\n" + a + "\"" + b + "\\" + c + "\t";
  const std::string expected = "\"\\n" + a + "\\\"" + b + "\\\\" + c + "\\t\"";
  EXPECT_EQ(json_string_in_reply(text), expected);
}

TEST(WriteOpenReply, ManyPages) {
  const std::size_t kPages = 20000;
  const OpenReply reply = open_reply("MuPDF", std::vector<PageSize>(kPages, PageSize{595, 842}));
  std::string expected = R"({"ok":true,"pages":20000,"engine":"MuPDF","sizes":[)";
  // Commas go only between pairs, so the first pair is added without one.
  for (std::size_t i = 0; i < kPages; ++i) expected += i ? ",[595.0,842.0]" : "[595.0,842.0]";
  expected += R"(],"error":null})";
  EXPECT_EQ(bytes_written([&](OutputWriter& out) { return write_open_reply(out, reply); }),
            expected);
}

class ReplyToClosedPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    // SIGPIPE is ignored so that writing to a pipe with no reader fails with an error instead of
    // ending the process. The read end is closed at once, so every flush to fd_ fails.
    old_handler_ = ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    fd_.reset(fds[1]);
  }
  void TearDown() override {
    fd_.reset();
    ::signal(SIGPIPE, old_handler_);
  }

  // Puts a fresh pipe behind the writer's descriptor and gives what the writer's flush sends
  // through it: the bytes that were left in the writer.
  std::string flush_into_fresh_pipe(OutputWriter& out) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // dup2 puts the fresh pipe under the descriptor number the writer already holds, so its next
    // flush reaches a reader.
    EXPECT_GE(::dup2(fds[1], fd_.get()), 0);
    ::close(fds[1]);
    EXPECT_TRUE(out.flush());
    // The write end is closed before reading, so the read loop stops at end of file instead of
    // blocking.
    fd_.reset();
    std::string all;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) all.append(chunk, std::size_t(n));
    ::close(fds[0]);
    return all;
  }

  UniqueFd fd_;
  sighandler_t old_handler_ = SIG_DFL;
};

TEST_F(ReplyToClosedPipe, FailureMidReplyLeavesThePartWritten) {
  const OpenReply reply = open_reply("MuPDF", std::vector<PageSize>(2000, PageSize{595, 842}));
  // The whole line written to a file is the reference. After the failed write, what stays buffered
  // must be a non-empty proper prefix of it, with no part sent twice.
  const std::string whole =
      bytes_written([&](OutputWriter& out) { return write_open_reply(out, reply); });

  OutputWriter out(fd_.get());
  EXPECT_FALSE(write_open_reply(out, reply));
  const std::string left = flush_into_fresh_pipe(out);
  EXPECT_FALSE(left.empty());
  EXPECT_LT(left.size(), whole.size());
  EXPECT_EQ(left, whole.substr(0, left.size()));  // a prefix, not repeated
}

TEST_F(ReplyToClosedPipe, RenderReplyThatDoesNotFitFails) {
  OutputWriter out(fd_.get());
  // Only ten bytes of room are left in the buffer, so the render reply cannot fit and fails when
  // the writer has to flush.
  const std::string pending(kStreamBufferSize - 10, 'p');
  EXPECT_TRUE(out.write(pending));
  EXPECT_FALSE(write_render_reply(out, RenderReply::failure(1, "no document opened")));
  // What fitted before the failure stays, as a prefix of the reply; nothing after it.
  const std::string whole =
      R"({"ok":false,"page":1,"width":0,"height":0,"byte_len":0,"error":"no document opened"})";
  const std::string flushed = flush_into_fresh_pipe(out);
  ASSERT_EQ(flushed.substr(0, pending.size()), pending);
  const std::string part = flushed.substr(pending.size());
  EXPECT_LT(part.size(), whole.size());
  EXPECT_EQ(part, whole.substr(0, part.size()));
}

}  // namespace
}  // namespace pdfworker
