#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace pdfworker {

inline constexpr std::size_t kStreamBufferSize = 8192;

// Buffered reader over a file descriptor. It knows bytes and the newline byte, nothing of
// what a line means: the request loop judges its lines above it.
class InputReader {
 public:
  enum class ReadStatus {
    kBytes,  // `bytes` holds the next input
    kEnd,    // end of input
    kError,  // the descriptor failed (an interrupted read is retried)
  };

  explicit InputReader(int fd);

  // Gives the buffered bytes up to and including the next '\n', or all of them when none is a
  // '\n', refilling the buffer first when it is empty; never an empty piece. The bytes stay
  // valid until the next call. Inline: it runs once per request line.
  ReadStatus read_to_newline(std::string_view& bytes) {
    if (begin_ == end_) {
      const ReadStatus status = refill();
      if (status != ReadStatus::kBytes) return status;
    }
    const char* chunk = buffer_.get() + begin_;
    const std::size_t available = end_ - begin_;
    const void* newline = std::memchr(chunk, '\n', available);
    const std::size_t take =
        newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - chunk) + 1
                : available;
    begin_ += take;
    bytes = std::string_view(chunk, take);
    return ReadStatus::kBytes;
  }

 private:
  ReadStatus refill();

  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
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
