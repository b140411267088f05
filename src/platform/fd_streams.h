#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace pdfworker {

inline constexpr std::size_t kStreamBufferSize = 8192;

// Buffered reader of request lines over a file descriptor.
class InputReader {
 public:
  enum class LineStatus {
    kLine,          // a line (with its newline, if any) was appended
    kTooLong,       // the line was longer than the limit: read to its end and dropped
    kTooLongBlank,  // the same, but the line held only white space (as trim_whitespace sees it)
    kEnd,           // end of input, nothing appended
    kReadError,     // the descriptor failed (an interrupted read is retried)
    kInvalidUtf8,   // the line is not valid UTF-8; the buffer is back to its old length
  };

  explicit InputReader(int fd);

  // Appends the bytes up to and including the next '\n' (or to the end of input) to `line`.
  // A line longer than `max_line_bytes` is consumed and dropped, and its UTF-8 still checked;
  // whether it was blank is still told, since a blank line gets no reply however long.
  LineStatus read_line(std::string& line, std::size_t max_line_bytes);

 private:
  bool refill();  // false at end of input or on a read error (error_ set)

  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool error_ = false;
};

// Buffered writer over a file descriptor. Failures are reported, never thrown.
class OutputWriter {
 public:
  explicit OutputWriter(int fd);
  ~OutputWriter();  // writes what is still buffered; a failure is dropped
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Copies a block shorter than the buffer into it (writing out what is buffered first when
  // it does not fit); a block of kStreamBufferSize bytes or more goes straight to the
  // descriptor after the buffered bytes.
  bool write(std::string_view bytes);
  bool write(const void* data, std::size_t size) {
    return write(std::string_view(static_cast<const char*>(data), size));
  }
  // Writes every buffered byte; bytes not written stay buffered for the next attempt.
  bool flush();

 private:
  // Writes until done or a failure; gives the number of bytes written.
  std::size_t write_all(const char* data, std::size_t size);

  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

}  // namespace pdfworker
