/*
 * Checks read_request_line on a table of inputs read from a file, then on a line buffer that
 * already holds text, a pipe fed in separate writes, and a socket whose reads time out. Each case
 * lists what successive calls give. The line is emptied before each call, so the expected line is
 * only what that call appended. Kinds are compared as names so that a failure prints a readable
 * kind.
 */
#include "app/request_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/fd_streams.h"
#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace pdfworker {
namespace {

using namespace std::string_view_literals;
using Fd = UniqueFd;

// Gives the enumerator's name for failure messages; "?" only for a value outside the listed kinds.
const char* kind_name(LineKind kind) {
  switch (kind) {
    case LineKind::kRequest:
      return "kRequest";
    case LineKind::kBlank:
      return "kBlank";
    case LineKind::kTooLong:
      return "kTooLong";
    case LineKind::kEnd:
      return "kEnd";
    case LineKind::kReadError:
      return "kReadError";
    case LineKind::kInvalidUtf8:
      return "kInvalidUtf8";
  }
  return "?";
}

struct Read {
  LineKind kind;
  std::string line;  // what the line buffer holds afterwards
  std::string text;  // the text to parse, for kRequest
};

struct LineCase {
  const char* what;
  std::string input;
  std::size_t max_line_bytes;
  std::vector<Read> reads;  // what successive calls give, each into an emptied line
};

// The largest size_t, so no line can exceed it.
const std::size_t kNoLimit = std::size_t(-1);
// Cases place newlines and multibyte characters at offsets around this size to land on refill
// boundaries. If each refill takes a full buffer, kBuf - 1 bytes of 'a' followed by "\xC3\xA9"
// puts the lead byte last in one buffer and the continuation byte first in the next.
const std::size_t kBuf = kStreamBufferSize;

Read request(std::string line, std::string text) {
  return {LineKind::kRequest, std::move(line), std::move(text)};
}
Read blank(std::string line) { return {LineKind::kBlank, std::move(line), ""}; }
// These kinds append nothing, and the line is emptied first, so the expected line is empty.
// kDroppedBlank is a line over the limit whose bytes are all white space, which reads as kBlank
// with nothing kept.
const Read kEnd{LineKind::kEnd, "", ""};
const Read kTooLong{LineKind::kTooLong, "", ""};
const Read kDroppedBlank{LineKind::kBlank, "", ""};
const Read kInvalid{LineKind::kInvalidUtf8, "", ""};

std::vector<LineCase> line_cases() {
  // Twenty thousand bytes, used both as a line read across several refills and as a line far over
  // a limit of 100.
  const std::string big(20000, 'x');
  return {
      {"empty input", "", kNoLimit, {kEnd, kEnd}},
      {"two lines", "a\nb\n", kNoLimit, {request("a\n", "a"), request("b\n", "b"), kEnd}},
      {"empty line", "\n\n", kNoLimit, {blank("\n"), blank("\n"), kEnd}},
      {"short line of Unicode white space is blank",
       " \t\xC2\xA0\xE3\x80\x80\r\n",
       kNoLimit,
       {blank(" \t\xC2\xA0\xE3\x80\x80\r\n"), kEnd}},
      {"a byte-order mark is not white space",
       "\xEF\xBB\xBF\n",
       kNoLimit,
       {request("\xEF\xBB\xBF\n", "\xEF\xBB\xBF"), kEnd}},
      {"CRLF kept as read, trimmed for the text",
       "x\r\n y \r\n",
       kNoLimit,
       {request("x\r\n", "x"), request(" y \r\n", "y"), kEnd}},
      {"last line without newline",
       "a\nlast",
       kNoLimit,
       {request("a\n", "a"), request("last", "last"), kEnd}},
      {"line longer than the buffer",
       big + "\nnext\n",
       kNoLimit,
       {request(big + "\n", big), request("next\n", "next"), kEnd}},
      {"line straddles a refill",
       std::string(kBuf - 10, 'a') + "\n" + std::string(20, 'b') + "\n",
       kNoLimit,
       {request(std::string(kBuf - 10, 'a') + "\n", std::string(kBuf - 10, 'a')),
        request(std::string(20, 'b') + "\n", std::string(20, 'b')), kEnd}},
      {"newline is the buffer's last byte",
       std::string(kBuf - 1, 'a') + "\nz\n",
       kNoLimit,
       {request(std::string(kBuf - 1, 'a') + "\n", std::string(kBuf - 1, 'a')), request("z\n", "z"),
        kEnd}},
      {"newline is the next buffer's first byte",
       std::string(kBuf, 'a') + "\nz\n",
       kNoLimit,
       {request(std::string(kBuf, 'a') + "\n", std::string(kBuf, 'a')), request("z\n", "z"), kEnd}},
      {"character split across refills",
       std::string(kBuf - 1, 'a') + "\xC3\xA9\n",
       kNoLimit,
       {request(std::string(kBuf - 1, 'a') + "\xC3\xA9\n", std::string(kBuf - 1, 'a') + "\xC3\xA9"),
        kEnd}},
      {"invalid UTF-8 line, then the next",
       "ok\n{\"cmd\":\"quit\"}\xFF\nafter\n",
       kNoLimit,
       {request("ok\n", "ok"), kInvalid, request("after\n", "after"), kEnd}},
      {"truncated sequence before end of input", "ab\xE4\xB8", kNoLimit, {kInvalid, kEnd}},
      {"surrogate is invalid", "\xED\xA0\x80\n", kNoLimit, {kInvalid, kEnd}},
      {"exactly the limit, newline not counted",
       "0123456789\n",
       10,
       {request("0123456789\n", "0123456789"), kEnd}},
      {"exactly the limit at end of input",
       "0123456789",
       10,
       {request("0123456789", "0123456789"), kEnd}},
      {"too long, then a normal line",
       "0123456789A\nshort\n",
       10,
       {kTooLong, request("short\n", "short"), kEnd}},
      {"too long without newline at end", "0123456789A", 10, {kTooLong, kEnd}},
      {"too long across many refills",
       big + "\nshort\n",
       100,
       {kTooLong, request("short\n", "short"), kEnd}},
      {"too long with an invalid byte in the part kept before the cut",
       "\xFF" + big + "\nok\n",
       kBuf + 100,
       {kInvalid, request("ok\n", "ok"), kEnd}},
      {"too long with an invalid byte in the dropped part",
       big + "\xC0\xAF" + big + "\nok\n",
       100,
       {kInvalid, request("ok\n", "ok"), kEnd}},
      {"too long with a character split across refills",
       std::string(kBuf - 1, 'a') + "\xE4\xB8\xAD\n",
       50,
       {kTooLong, kEnd}},
      {"too long and blank, with white space split across refills",
       std::string(kBuf - 1, ' ') + "\u3000\t\r\n" + "\xC2\xA0\n",
       50,
       {kDroppedBlank, blank("\xC2\xA0\n"), kEnd}},
      {"too long and blank but for one character far into the dropped part",
       std::string(kBuf * 3, ' ') + "x" + std::string(100, ' ') + "\n",
       50,
       {kTooLong, kEnd}},
      {"too long, blank, and a byte-order mark (not white space)",
       std::string(100, ' ') + "\uFEFF\n",
       50,
       {kTooLong, kEnd}},
      {"too long ending in a truncated sequence", big + "\xE4\xB8", 100, {kInvalid, kEnd}},
  };
}

// Reads one line and checks three things: the kind, everything the line buffer holds (including
// anything there before the call) and the trimmed text. `where` names the case and the read in
// failure messages.
void expect_read(InputReader& reader, std::string& line, std::size_t max_line_bytes,
                 const Read& expected, const std::string& where) {
  const RequestLine got = read_request_line(reader, line, max_line_bytes);
  EXPECT_STREQ(kind_name(got.kind), kind_name(expected.kind)) << where;
  EXPECT_EQ(line, expected.line) << where;
  EXPECT_EQ(got.text, expected.text) << where;
}

TEST(ReadRequestLine, LinesFromAFile) {
  testing::TempDir dir;
  for (const LineCase& c : line_cases()) {
    // A fresh file and reader for each case, so no case sees bytes left over by another.
    Fd fd(::open(dir.write_file("input", c.input).c_str(), O_RDONLY));
    ASSERT_GE(fd.get(), 0);
    InputReader reader(fd.get());
    std::string line;
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      line.clear();
      expect_read(reader, line, c.max_line_bytes, c.reads[i],
                  std::string(c.what) + ", read " + std::to_string(i));
    }
  }
}

// The line starts as "old:". A request appends to it. The invalid "bad\xC3\n" (C3 followed by a
// newline) is then removed again, leaving "old:new\n" as it was before that call.
TEST(ReadRequestLine, AppendsAndRestoresToTheOldLength) {
  testing::TempDir dir;
  Fd fd(::open(dir.write_file("input", "new\nbad\xC3\n0123456789\n").c_str(), O_RDONLY));
  InputReader reader(fd.get());
  std::string line = "old:";
  expect_read(reader, line, 100, request("old:new\n", "new"), "appended");
  expect_read(reader, line, 100, {LineKind::kInvalidUtf8, "old:new\n", ""}, "taken back");
  // The limit counts only the bytes of this line, not what the buffer already held.
  expect_read(reader, line, 5, {LineKind::kTooLong, "old:new\n", ""}, "dropped");
}

// The first line arrives over three writes, and the last line's three-byte character E4 B8 AD is
// split between the last two. The 5 ms pauses make the reader likely to see the writes in separate
// reads.
TEST(ReadRequestLine, LinesFromAPipeWrittenInPieces) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Fd read_end(fds[0]), write_end(fds[1]);
  InputReader reader(read_end.get());
  std::thread writer([fd = write_end.get()] {
    for (std::string_view piece : {"{\"cmd\""sv, ":\"open\"}"sv, "\r\n\xE4"sv, "\xB8\xAD"sv}) {
      EXPECT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::string line;
  expect_read(reader, line, kNoLimit, request("{\"cmd\":\"open\"}\r\n", "{\"cmd\":\"open\"}"),
              "first line");
  // The writer is joined before the write end is closed, so every piece is written first. Closing
  // it then gives end of input, which ends the last line (it has no newline) and makes the third
  // read kEnd.
  writer.join();
  write_end.reset();
  line.clear();
  expect_read(reader, line, kNoLimit, request("\xE4\xB8\xAD", "\xE4\xB8\xAD"),
              "last line, its character split between writes");
  line.clear();
  expect_read(reader, line, kNoLimit, kEnd, "end");
}

// A socket with a receive timeout gives bytes, then a failing read (EAGAIN) in the same line.
TEST(ReadRequestLine, ReadErrorAfterSomeBytesWins) {
  struct Case {
    const char* what;
    std::string sent;
    std::size_t max_line_bytes;
    std::string line_after;
  };
  // What the line holds after the failure: valid bytes stay, an invalid byte takes back all of
  // this call's bytes, and a line over its limit (6 bytes against 3) keeps none.
  const Case cases[] = {
      {"valid bytes stay appended", "abc", kNoLimit, "abc"},
      {"invalid bytes are taken back", "ab\xFF", kNoLimit, ""},
      {"too long: nothing kept", "abcdef", 3, ""},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Fd ours(fds[0]), theirs(fds[1]);
    // A 20 ms receive timeout. Because `theirs` stays open, the read after the sent bytes fails on
    // the timeout instead of reaching end of input.
    timeval timeout{0, 20000};
    ASSERT_EQ(::setsockopt(ours.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout), 0);
    // All bytes are sent before the reader exists, so the first read can take them at once.
    ASSERT_EQ(::write(theirs.get(), c.sent.data(), c.sent.size()), ssize_t(c.sent.size()));
    InputReader reader(ours.get());
    std::string line;
    expect_read(reader, line, c.max_line_bytes, {LineKind::kReadError, c.line_after, ""}, c.what);
  }
}

}  // namespace
}  // namespace pdfworker
