#include "platform/fd_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace pdfworker {
namespace {

using namespace std::string_view_literals;
using Status = InputReader::LineStatus;

using Fd = UniqueFd;

struct Pipe {
  Fd read_end;
  Fd write_end;
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) ADD_FAILURE() << "pipe failed";
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
};

// Everything readable from `fd` until end of input.
std::string read_all(int fd) {
  std::string all;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    all.append(chunk, static_cast<std::size_t>(n));
  }
  return all;
}

bool has_data(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

const char* status_name(Status s) {
  switch (s) {
    case Status::kLine:
      return "kLine";
    case Status::kTooLong:
      return "kTooLong";
    case Status::kTooLongBlank:
      return "kTooLongBlank";
    case Status::kEnd:
      return "kEnd";
    case Status::kReadError:
      return "kReadError";
    case Status::kInvalidUtf8:
      return "kInvalidUtf8";
  }
  return "?";
}

struct Read {
  Status status;
  std::string line;
};

struct LineCase {
  const char* what;
  std::string input;
  std::size_t max_line_bytes;
  std::vector<Read> reads;  // what successive calls give, each into an emptied line
};

const std::size_t kNoLimit = std::size_t(-1);
const std::size_t kBuf = kStreamBufferSize;

std::vector<LineCase> line_cases() {
  const std::string big(20000, 'x');
  return {
      {"empty input", "", kNoLimit, {{Status::kEnd, ""}, {Status::kEnd, ""}}},
      {"two lines",
       "a\nb\n",
       kNoLimit,
       {{Status::kLine, "a\n"}, {Status::kLine, "b\n"}, {Status::kEnd, ""}}},
      {"empty line",
       "\n\n",
       kNoLimit,
       {{Status::kLine, "\n"}, {Status::kLine, "\n"}, {Status::kEnd, ""}}},
      {"CRLF kept as read",
       "x\r\ny\r\n",
       kNoLimit,
       {{Status::kLine, "x\r\n"}, {Status::kLine, "y\r\n"}, {Status::kEnd, ""}}},
      {"last line without newline",
       "a\nlast",
       kNoLimit,
       {{Status::kLine, "a\n"}, {Status::kLine, "last"}, {Status::kEnd, ""}}},
      {"line longer than the buffer",
       big + "\nnext\n",
       kNoLimit,
       {{Status::kLine, big + "\n"}, {Status::kLine, "next\n"}, {Status::kEnd, ""}}},
      {"line straddles a refill",
       std::string(kBuf - 10, 'a') + "\n" + std::string(20, 'b') + "\n",
       kNoLimit,
       {{Status::kLine, std::string(kBuf - 10, 'a') + "\n"},
        {Status::kLine, std::string(20, 'b') + "\n"},
        {Status::kEnd, ""}}},
      {"newline is the buffer's last byte",
       std::string(kBuf - 1, 'a') + "\nz\n",
       kNoLimit,
       {{Status::kLine, std::string(kBuf - 1, 'a') + "\n"},
        {Status::kLine, "z\n"},
        {Status::kEnd, ""}}},
      {"newline is the next buffer's first byte",
       std::string(kBuf, 'a') + "\nz\n",
       kNoLimit,
       {{Status::kLine, std::string(kBuf, 'a') + "\n"},
        {Status::kLine, "z\n"},
        {Status::kEnd, ""}}},
      {"character split across refills",
       std::string(kBuf - 1, 'a') + "\xC3\xA9\n",
       kNoLimit,
       {{Status::kLine, std::string(kBuf - 1, 'a') + "\xC3\xA9\n"}, {Status::kEnd, ""}}},
      {"invalid UTF-8 line, then the next",
       "ok\n{\"cmd\":\"quit\"}\xFF\nafter\n",
       kNoLimit,
       {{Status::kLine, "ok\n"},
        {Status::kInvalidUtf8, ""},
        {Status::kLine, "after\n"},
        {Status::kEnd, ""}}},
      {"truncated sequence before end of input",
       "ab\xE4\xB8",
       kNoLimit,
       {{Status::kInvalidUtf8, ""}, {Status::kEnd, ""}}},
      {"surrogate is invalid",
       "\xED\xA0\x80\n",
       kNoLimit,
       {{Status::kInvalidUtf8, ""}, {Status::kEnd, ""}}},
      {"exactly the limit, newline not counted",
       "0123456789\n",
       10,
       {{Status::kLine, "0123456789\n"}, {Status::kEnd, ""}}},
      {"exactly the limit at end of input",
       "0123456789",
       10,
       {{Status::kLine, "0123456789"}, {Status::kEnd, ""}}},
      {"too long, then a normal line",
       "0123456789A\nshort\n",
       10,
       {{Status::kTooLong, ""}, {Status::kLine, "short\n"}, {Status::kEnd, ""}}},
      {"too long without newline at end",
       "0123456789A",
       10,
       {{Status::kTooLong, ""}, {Status::kEnd, ""}}},
      {"too long across many refills",
       big + "\nshort\n",
       100,
       {{Status::kTooLong, ""}, {Status::kLine, "short\n"}, {Status::kEnd, ""}}},
      {"too long with an invalid byte in the part kept before the cut",
       "\xFF" + big + "\nok\n",
       kBuf + 100,
       {{Status::kInvalidUtf8, ""}, {Status::kLine, "ok\n"}, {Status::kEnd, ""}}},
      {"too long with an invalid byte in the dropped part",
       big + "\xC0\xAF" + big + "\nok\n",
       100,
       {{Status::kInvalidUtf8, ""}, {Status::kLine, "ok\n"}, {Status::kEnd, ""}}},
      {"too long with a character split across refills",
       std::string(kBuf - 1, 'a') + "\xE4\xB8\xAD\n",
       50,
       {{Status::kTooLong, ""}, {Status::kEnd, ""}}},
      {"too long and blank, with white space split across refills",
       std::string(kBuf - 1, ' ') + "\u3000\t\r\n" + "\xC2\xA0\n",
       50,
       {{Status::kTooLongBlank, ""}, {Status::kLine, "\xC2\xA0\n"}, {Status::kEnd, ""}}},
      {"too long and blank but for one character far into the dropped part",
       std::string(kBuf * 3, ' ') + "x" + std::string(100, ' ') + "\n",
       50,
       {{Status::kTooLong, ""}, {Status::kEnd, ""}}},
      {"too long, blank, and a byte-order mark (not white space)",
       std::string(100, ' ') + "\uFEFF\n",
       50,
       {{Status::kTooLong, ""}, {Status::kEnd, ""}}},
      {"too long ending in a truncated sequence",
       big + "\xE4\xB8",
       100,
       {{Status::kInvalidUtf8, ""}, {Status::kEnd, ""}}},
  };
}

TEST(InputReader, LinesFromAFile) {
  testing::TempDir dir;
  for (const LineCase& c : line_cases()) {
    Fd fd(::open(dir.write_file("input", c.input).c_str(), O_RDONLY));
    ASSERT_GE(fd.get(), 0);
    InputReader reader(fd.get());
    std::string line;
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      line.clear();
      const Status status = reader.read_line(line, c.max_line_bytes);
      EXPECT_STREQ(status_name(status), status_name(c.reads[i].status)) << c.what << ", read " << i;
      EXPECT_EQ(line, c.reads[i].line) << c.what << ", read " << i;
    }
  }
}

TEST(InputReader, AppendsAndRestoresToTheOldLength) {
  testing::TempDir dir;
  Fd fd(::open(dir.write_file("input", "new\nbad\xC3\n0123456789\n").c_str(), O_RDONLY));
  InputReader reader(fd.get());
  std::string line = "old:";
  EXPECT_EQ(reader.read_line(line, 100), Status::kLine);
  EXPECT_EQ(line, "old:new\n");
  EXPECT_EQ(reader.read_line(line, 100), Status::kInvalidUtf8);
  EXPECT_EQ(line, "old:new\n");
  // The limit counts only the bytes of this line, not what the buffer already held.
  EXPECT_EQ(reader.read_line(line, 5), Status::kTooLong);
  EXPECT_EQ(line, "old:new\n");
}

TEST(InputReader, LinesFromAPipeWrittenInPieces) {
  Pipe pipe;
  InputReader reader(pipe.read_end.get());
  std::thread writer([fd = pipe.write_end.get()] {
    for (std::string_view piece : {"{\"cmd\""sv, ":\"open\"}"sv, "\r\n\xE4"sv, "\xB8\xAD"sv}) {
      EXPECT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::string line;
  EXPECT_EQ(reader.read_line(line, kNoLimit), Status::kLine);
  EXPECT_EQ(line, "{\"cmd\":\"open\"}\r\n");
  writer.join();
  pipe.write_end.reset();
  line.clear();
  EXPECT_EQ(reader.read_line(line, kNoLimit), Status::kLine);
  EXPECT_EQ(line, "\xE4\xB8\xAD");
  line.clear();
  EXPECT_EQ(reader.read_line(line, kNoLimit), Status::kEnd);
}

TEST(InputReader, UnreadableDescriptorIsAReadError) {
  Fd fd(::open("/dev/null", O_WRONLY));
  InputReader reader(fd.get());
  std::string line;
  EXPECT_EQ(reader.read_line(line, kNoLimit), Status::kReadError);
  EXPECT_EQ(line, "");
}

// A socket with a receive timeout gives bytes, then a failing read (EAGAIN) in the same line.
TEST(InputReader, ReadErrorAfterSomeBytesWins) {
  struct Case {
    const char* what;
    std::string sent;
    std::string line_after;
  };
  const Case cases[] = {
      {"valid bytes stay appended", "abc", "abc"},
      {"invalid bytes are taken back", "ab\xFF", ""},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Fd ours(fds[0]), theirs(fds[1]);
    timeval timeout{0, 20000};
    ASSERT_EQ(::setsockopt(ours.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout), 0);
    ASSERT_EQ(::write(theirs.get(), c.sent.data(), c.sent.size()), ssize_t(c.sent.size()));
    InputReader reader(ours.get());
    std::string line;
    EXPECT_EQ(reader.read_line(line, kNoLimit), Status::kReadError) << c.what;
    EXPECT_EQ(line, c.line_after) << c.what;
  }
}

TEST(OutputWriter, SmallWritesCoalesceUntilFlush) {
  Pipe pipe;
  OutputWriter out(pipe.write_end.get());
  EXPECT_TRUE(out.write("{\"ok\":"));
  EXPECT_TRUE(out.write("true}"));
  EXPECT_TRUE(out.write("\n", 1));
  EXPECT_FALSE(has_data(pipe.read_end.get()));
  EXPECT_TRUE(out.flush());
  pipe.write_end.reset();  // the writer's later flush then fails quietly, which is fine
  EXPECT_EQ(read_all(pipe.read_end.get()), "{\"ok\":true}\n");
}

// A block that does not fit the free space pushes the buffered bytes out first; a block of a
// whole buffer or more goes straight out after them. Checked by what the file holds before
// any flush.
TEST(OutputWriter, BufferedBytesGoFirstAndLargeBlocksGoStraightOut) {
  struct Case {
    const char* what;
    std::size_t buffered;
    std::size_t block;
    std::size_t in_file_before_flush;
  };
  const Case cases[] = {
      {"fits: all buffered", 100, 1000, 0},
      {"fills the buffer exactly: all buffered", 100, kBuf - 100, 0},
      {"one byte over the free space: buffered bytes out", 100, kBuf - 99, 100},
      {"largest small block on an empty buffer", 0, kBuf - 1, 0},
      {"whole-buffer block on an empty buffer: straight out", 0, kBuf, kBuf},
      {"large block after buffered bytes: both out", 10, 3 * kBuf + 5, 10 + 3 * kBuf + 5},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.file("out");
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    std::string expected;
    for (std::size_t i = 0; i < c.buffered; ++i) expected += char('a' + i % 26);
    for (std::size_t i = 0; i < c.block; ++i) expected += char('A' + i % 26);
    {
      OutputWriter out(fd.get());
      EXPECT_TRUE(out.write(std::string_view(expected).substr(0, c.buffered))) << c.what;
      EXPECT_TRUE(out.write(std::string_view(expected).substr(c.buffered))) << c.what;
      EXPECT_EQ(testing::read_file(path), expected.substr(0, c.in_file_before_flush)) << c.what;
      EXPECT_TRUE(out.write("!")) << c.what;
    }  // the destructor flushes
    EXPECT_EQ(testing::read_file(path), expected + "!") << c.what;
  }
}

class WriterOnClosedPipe : public ::testing::Test {
 protected:
  void SetUp() override { old_ = ::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { ::signal(SIGPIPE, old_); }

 private:
  sighandler_t old_ = SIG_DFL;
};

// Puts a fresh pipe's write end on `fd`, so a writer that failed on it can be seen to retry.
int replace_with_new_pipe(int fd, Pipe& fresh) { return ::dup2(fresh.write_end.get(), fd); }

TEST_F(WriterOnClosedPipe, FlushToAClosedReaderFailsAndKeepsTheBytes) {
  Pipe pipe;
  pipe.read_end.reset();
  OutputWriter out(pipe.write_end.get());
  EXPECT_TRUE(out.write("reply line\n"));
  errno = 0;
  EXPECT_FALSE(out.flush());
  EXPECT_EQ(errno, EPIPE);

  Pipe fresh;
  ASSERT_GE(replace_with_new_pipe(pipe.write_end.get(), fresh), 0);
  EXPECT_TRUE(out.flush());
  pipe.write_end.reset();
  fresh.write_end.reset();
  EXPECT_EQ(read_all(fresh.read_end.get()), "reply line\n");
}

TEST_F(WriterOnClosedPipe, BlockIsNotTakenWhenTheBufferedBytesCannotGo) {
  Pipe pipe;
  pipe.read_end.reset();
  OutputWriter out(pipe.write_end.get());
  const std::string buffered(kBuf - 10, 'b');
  EXPECT_TRUE(out.write(buffered));
  EXPECT_FALSE(out.write(std::string(100, 'x')));
  EXPECT_FALSE(out.write(std::string(2 * kBuf, 'y')));

  Pipe fresh;
  ASSERT_GE(replace_with_new_pipe(pipe.write_end.get(), fresh), 0);
  EXPECT_TRUE(out.flush());
  pipe.write_end.reset();
  fresh.write_end.reset();
  EXPECT_EQ(read_all(fresh.read_end.get()), buffered);
}

TEST_F(WriterOnClosedPipe, LargeBlockToAClosedReaderFails) {
  Pipe pipe;
  pipe.read_end.reset();
  OutputWriter out(pipe.write_end.get());
  EXPECT_FALSE(out.write(std::string(3 * kBuf, 'p')));
}

// A flush that gets only part of the buffer out keeps the rest, in order, at the front.
TEST(OutputWriter, PartialFlushKeepsTheUnwrittenTail) {
  Pipe pipe;
  const int capacity = ::fcntl(pipe.write_end.get(), F_SETPIPE_SZ, 4096);
  ASSERT_GE(capacity, 4096);
  if (static_cast<std::size_t>(capacity) >= kBuf) GTEST_SKIP() << "pipe capacity too large";
  ASSERT_EQ(::fcntl(pipe.write_end.get(), F_SETFL, O_NONBLOCK), 0);

  std::string expected;
  for (std::size_t i = 0; i < kBuf - 1; ++i) expected += char('a' + i % 23);
  OutputWriter out(pipe.write_end.get());
  EXPECT_TRUE(out.write(expected));
  EXPECT_FALSE(out.flush());  // the pipe is full after `capacity` bytes

  std::string received;
  char chunk[4096];
  while (has_data(pipe.read_end.get())) {
    const ssize_t n = ::read(pipe.read_end.get(), chunk, sizeof chunk);
    ASSERT_GT(n, 0);
    received.append(chunk, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(received.size(), static_cast<std::size_t>(capacity));
  ASSERT_EQ(::fcntl(pipe.write_end.get(), F_SETFL, 0), 0);
  std::thread drain([&] { received += read_all(pipe.read_end.get()); });
  EXPECT_TRUE(out.flush());
  pipe.write_end.reset();
  drain.join();
  EXPECT_EQ(received, expected);
}

}  // namespace
}  // namespace pdfworker
