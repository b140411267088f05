/*
 * Tests InputReader and OutputWriter, with writes going through pipes and temporary files.
 * InputReader hands out pieces of a descriptor's input, each ending at a newline or at the end of
 * its buffer. OutputWriter collects small writes in a buffer of kStreamBufferSize bytes and sends
 * them out on flush, on overflow or when destroyed. A fixture ignores SIGPIPE so that writes to a
 * pipe without a reader fail with EPIPE. dup2 then swaps a fresh pipe under the same descriptor
 * number, showing that bytes from a failed write stay buffered for a later flush.
 */
#include "platform/fd_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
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

using Status = InputReader::ReadStatus;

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
    // Stops at end of input (0) and also at an error (-1), so a failed read just looks like a
    // shorter string.
    if (n <= 0) break;
    all.append(chunk, static_cast<std::size_t>(n));
  }
  return all;
}

bool has_data(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A timeout of 0 makes poll look without waiting, so this tells whether bytes are readable right
  // now.
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

const std::size_t kBuf = kStreamBufferSize;

// Every piece up to the end of input; a read error is recorded as the piece "<error>".
std::vector<std::string> pieces_of(InputReader& reader) {
  std::vector<std::string> pieces;
  for (;;) {
    std::string_view bytes;
    switch (reader.read_to_newline(bytes)) {
      case Status::kBytes:
        pieces.emplace_back(bytes);
        continue;
      case Status::kEnd:
        return pieces;
      case Status::kError:
        pieces.emplace_back("<error>");
        return pieces;
    }
  }
}

// Pieces end at a newline or where the buffer ends, whichever comes first.
TEST(InputReader, PiecesEndAtNewlinesAndAtTheBuffersEnd) {
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> pieces;
  };
  const std::string a_buf(kBuf, 'a');
  // With a buffer of kBuf bytes, a line one byte shorter than the buffer fits in one piece along
  // with its newline. A full buffer of 'a' is handed out before its newline is seen, so the
  // newline then comes alone as "\n". A line of two and a half buffers comes in three pieces.
  const Case cases[] = {
      {"empty input", "", {}},
      {"two lines", "a\nb\n", {"a\n", "b\n"}},
      {"empty lines", "\n\n", {"\n", "\n"}},
      {"last line without newline", "a\nlast", {"a\n", "last"}},
      {"newline is the buffer's last byte",
       std::string(kBuf - 1, 'a') + "\nz\n",
       {std::string(kBuf - 1, 'a') + "\n", "z\n"}},
      {"newline is the next buffer's first byte", a_buf + "\nz\n", {a_buf, "\n", "z\n"}},
      {"line of two and a half buffers", a_buf + a_buf + "bbb\n", {a_buf, a_buf, "bbb\n"}},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    Fd fd(::open(dir.write_file("input", c.input).c_str(), O_RDONLY));
    ASSERT_GE(fd.get(), 0);
    InputReader reader(fd.get());
    EXPECT_EQ(pieces_of(reader), c.pieces) << c.what;
    std::string_view bytes;
    // After kEnd, another call must again give kEnd, not an error.
    EXPECT_EQ(reader.read_to_newline(bytes), Status::kEnd) << c.what << ": end stays the end";
  }
}

TEST(InputReader, UnreadableDescriptorIsAReadError) {
  // A descriptor opened write-only cannot be read, so the first read fails and the reader reports
  // kError.
  Fd fd(::open("/dev/null", O_WRONLY));
  InputReader reader(fd.get());
  EXPECT_EQ(pieces_of(reader), std::vector<std::string>{"<error>"});
}

TEST(OutputWriter, SmallWritesCoalesceUntilFlush) {
  Pipe pipe;
  OutputWriter out(pipe.write_end.get());
  EXPECT_TRUE(out.write("{\"ok\":"));
  EXPECT_TRUE(out.write("true}"));
  EXPECT_TRUE(out.write("\n", 1));
  // Nothing reaches the pipe before flush, so the three writes are still sitting in the buffer.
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
  // Lowercase bytes are written first and uppercase after, so the file shows which part went out.
  // 100 buffered plus kBuf - 99 is kBuf + 1, one byte over, so the 100 go out and the block is
  // buffered. A block of kBuf or more is written directly, after any buffered bytes.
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
    // The final "!" arrives only through the destructor's flush.
    EXPECT_EQ(testing::read_file(path), expected + "!") << c.what;
  }
}

class WriterOnClosedPipe : public ::testing::Test {
 protected:
  // With SIGPIPE ignored, a write to a pipe with no reader returns EPIPE instead of ending the
  // test process. The old handler is put back afterwards.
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
  // kBuf - 10 buffered bytes plus 100 do not fit, so the buffered bytes must go first. That fails,
  // and the 100 bytes are refused rather than kept. The large block is refused the same way, so
  // the later flush delivers only the 'b's.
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
  // F_SETPIPE_SZ may round the capacity up and returns the size it set. The test needs that size
  // below kBuf, so that one flush cannot empty the buffer.
  const int capacity = ::fcntl(pipe.write_end.get(), F_SETPIPE_SZ, 4096);
  ASSERT_GE(capacity, 4096);
  if (static_cast<std::size_t>(capacity) >= kBuf) GTEST_SKIP() << "pipe capacity too large";
  // In non-blocking mode the flush stops with an error when the pipe is full, instead of waiting.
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
  // Back in blocking mode, a reader thread drains the pipe while the second flush writes the rest.
  // The total matching shows the unwritten tail was kept at the front, in order.
  std::thread drain([&] { received += read_all(pipe.read_end.get()); });
  EXPECT_TRUE(out.flush());
  pipe.write_end.reset();
  drain.join();
  EXPECT_EQ(received, expected);
}

}  // namespace
}  // namespace pdfworker
